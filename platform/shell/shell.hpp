#pragma once
// The window shell as the application sees it: commands in (each answered with JSON or an
// error text), named events out, a setup hook called once when the shell starts running,
// and managed state that commands reach. The permission check, the shell's own services
// (event, window, app, resources, opener, process, updater) and the hand-over to the
// application's dispatcher live here; a concrete shell (the GTK window, or the headless one
// for tests) supplies the page, the window and the process.

#include "platform/result/result.hpp"
#include "platform/shell/event_outbox.hpp"
#include "platform/shell/invocation.hpp"
#include "platform/shell/process_image.hpp"
#include "platform/shell/settings.hpp"
#include "platform/shell/window_control.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

namespace platform::shell {

class Shell;
class ShellServices;

using SetupHook = std::function<void(Shell&)>;

struct ShellConfig {
    Settings settings;
    Dispatcher dispatcher;
    SetupHook setup;
    // The file an installed update replaces; empty for the running executable.
    std::filesystem::path executable;
    // Trusted beside the system store (which honours SSL_CERT_FILE); for a private update server.
    std::string updater_extra_ca_file;
};

class Shell {
public:
    explicit Shell(ShellConfig config);
    virtual ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    const Settings& settings() const { return config_.settings; }

    // Pushes `event` to the page when it listens for it ("plugin:event|listen"); with no
    // listener nothing happens. Each one arrives, in order. Any thread.
    void emit(std::string_view event, const nlohmann::json& payload);
    void emit(std::string_view event, const nlohmann::ordered_json& payload);
    // For an event that carries a latest value (prices): one still on its way to the page is
    // replaced by the newer. `make_payload` (returning JSON) runs only when the page listens.
    template <typename MakePayload>
    void emit_newest(std::string_view event, MakePayload&& make_payload) {
        if (!listens(event)) return;
        push_event(std::string(event), serialize(make_payload()), EventDelivery::Newest);
    }

    template <typename T>
    void manage(std::shared_ptr<T> state) {
        std::lock_guard lock(state_mutex_);
        states_[std::type_index(typeid(T))] = std::move(state);
    }
    template <typename T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(state_mutex_);
        const auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    // Routes one call from the page: origin and grant checks, then a service of the shell
    // or the application's dispatcher. On the shell's thread.
    void handle(Invocation invocation);

protected:
    void run_setup_hook();   // once, when the concrete shell starts running
    void page_loaded();      // a new document: its listen registrations start empty
    // Ends the services' background work; the first thing a concrete shell's destructor does,
    // so that no late progress event calls into a half-destroyed shell.
    void stop_services();

    // Delivers serializer output to the page. Any thread.
    virtual void push_event(std::string event, std::string payload_json, EventDelivery delivery) = 0;
    virtual WindowControl& window() = 0;
    virtual Result<void> open_url(const std::string& url) = 0;
    virtual Result<void> restart() = 0;

private:
    friend class ShellServices;
    bool listens(std::string_view event) const;
    static std::string serialize(const nlohmann::json& payload);
    static std::string serialize(const nlohmann::ordered_json& payload);
    void push_unfiltered(const std::string& event, const nlohmann::json& payload);

    ShellConfig config_;
    std::unique_ptr<ShellServices> services_;
    std::atomic<bool> setup_done_{false};
    mutable std::mutex state_mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace platform::shell
