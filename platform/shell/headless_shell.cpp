#include "platform/shell/headless_shell.hpp"

#include <algorithm>

namespace platform::shell {

HeadlessShell::Window::Window(const WindowSettings& settings) : min_size(settings.min_size) {
    state.title = settings.title;
    state.inner_size = {settings.size.width, settings.size.height};
    state.outer_size = state.inner_size;
}

void HeadlessShell::Window::set_size(LogicalSize size) {
    state.inner_size = {std::max(size.width, min_size.width), std::max(size.height, min_size.height)};
    state.outer_size = state.inner_size;
}

HeadlessShell::HeadlessShell(ShellConfig config) : Shell(std::move(config)), window_(settings().window) {}

std::future<CommandOutcome> HeadlessShell::invoke(std::string command, nlohmann::json args, bool app_origin) {
    auto promise = std::make_shared<std::promise<CommandOutcome>>();
    auto future = promise->get_future();
    Invocation invocation{command, std::move(args), Caller{settings().window.label, app_origin},
                          Responder(command, [promise](CommandOutcome outcome) { promise->set_value(std::move(outcome)); })};
    handle(std::move(invocation));
    return future;
}

std::vector<PushedEvent> HeadlessShell::pushed_events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<PushedEvent> HeadlessShell::wait_for_events(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    pushed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    return events_;
}

std::vector<std::string> HeadlessShell::opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

int HeadlessShell::restart_requests() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

WindowSnapshot HeadlessShell::window_state() const {
    std::lock_guard lock(mutex_);
    return window_.state;
}

bool HeadlessShell::close_requested() const {
    std::lock_guard lock(mutex_);
    return window_.closed;
}

void HeadlessShell::push_event(const std::string& event, const std::string& payload_json) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload_json});
    }
    pushed_.notify_all();
}

WindowControl& HeadlessShell::window() { return window_; }

Result<void> HeadlessShell::open_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return {};
}

Result<void> HeadlessShell::restart() {
    std::lock_guard lock(mutex_);
    ++restarts_;
    return {};
}

}  // namespace platform::shell
