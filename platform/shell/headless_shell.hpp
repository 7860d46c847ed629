#pragma once
// A shell without a window: commands are sent as the page would send them, pushed events
// and opened URLs are recorded. For the backend's tests and its headless run. Only the most
// recent events are kept, and of a latest-value event only its newest, so a run of weeks
// holds no more than a test reads.

#include "platform/shell/shell.hpp"

#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace platform::shell {

struct PushedEvent {
    std::string event;
    std::string payload_json;
};

class HeadlessShell final : public Shell {
public:
    explicit HeadlessShell(ShellConfig config);
    ~HeadlessShell() override { stop_services(); }

    // Runs the setup hook (once), as a window shell does when it starts running.
    void start() { run_setup_hook(); }
    // A new page: earlier listen registrations are gone.
    void reload_page() { page_loaded(); }

    // Sends a command from the application's page (or, with `app_origin` false, from a
    // foreign frame). The outcome arrives on whichever thread answers.
    std::future<CommandOutcome> invoke(std::string command, nlohmann::json args, bool app_origin = true);

    // As many as wait for a lagging page in the window.
    static constexpr std::size_t kKeptEvents = EventOutbox::kMaxWaiting;

    // The kept events, oldest first.
    std::vector<PushedEvent> pushed_events() const;
    std::vector<std::string> opened_urls() const;
    int restart_requests() const;
    WindowSnapshot window_state() const;
    bool close_requested() const;

protected:
    void push_event(std::string event, std::string payload_json, EventDelivery delivery) override;
    WindowControl& window() override;
    Result<void> open_url(const std::string& url) override;
    Result<void> restart() override;

private:
    class Window final : public WindowControl {
    public:
        explicit Window(const WindowSettings& settings);
        WindowSnapshot snapshot() override { return state; }
        void close() override { closed = true; }
        void minimize() override { state.minimized = true; }
        void maximize() override { state.maximized = true; }
        void toggle_maximize() override { state.maximized = !state.maximized; }
        void set_size(LogicalSize size) override;
        void set_title(const std::string& title) override { state.title = title; }

        WindowSnapshot state;
        LogicalSize min_size;
        bool closed = false;
    };

    struct Kept {
        PushedEvent pushed;
        EventDelivery delivery;
    };

    mutable std::mutex mutex_;
    std::deque<Kept> events_;
    std::vector<std::string> opened_;
    int restarts_ = 0;
    Window window_;
};

}  // namespace platform::shell
