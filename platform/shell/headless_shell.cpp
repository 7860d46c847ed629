/*
 * Stands in for a windowed shell by recording effects in memory. Commands enter through invoke,
 * which passes them to the base shell's handle and turns the answer into a future. Pushed events,
 * opened URLs and restart requests are stored under one mutex, and the accessors return copies
 * taken under it.
 */
#include "platform/shell/headless_shell.hpp"

#include <algorithm>

namespace platform::shell {

HeadlessShell::Window::Window(const WindowSettings& settings) : min_size(settings.min_size) {
    state.title = settings.title;
    state.inner_size = {settings.size.width, settings.size.height};
    state.outer_size = state.inner_size;
}

// Each dimension is clamped on its own: with a minimum of 800 by 600, a request for 500 by 700
// gives 800 by 700.
void HeadlessShell::Window::set_size(LogicalSize size) {
    state.inner_size = {std::max(size.width, min_size.width), std::max(size.height, min_size.height)};
    state.outer_size = state.inner_size;
}

// The config has been moved into the base by now, so the window reads it back through settings().
HeadlessShell::HeadlessShell(ShellConfig config) : Shell(std::move(config)), window_(settings().window) {}

std::future<CommandOutcome> HeadlessShell::invoke(std::string command, nlohmann::json args, bool app_origin) {
    // Shared because the sink is a std::function, which must be copyable, while a promise can only
    // be moved.
    auto promise = std::make_shared<std::promise<CommandOutcome>>();
    auto future = promise->get_future();
    Invocation invocation{command, std::move(args), Caller{settings().window.label, app_origin},
                          Responder(command, [promise](CommandOutcome outcome) { promise->set_value(std::move(outcome)); })};
    handle(std::move(invocation));
    return future;
}

std::vector<PushedEvent> HeadlessShell::pushed_events() const {
    std::lock_guard lock(mutex_);
    std::vector<PushedEvent> events;
    events.reserve(events_.size());
    for (const Kept& kept : events_) events.push_back(kept.pushed);
    return events;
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

void HeadlessShell::push_event(std::string event, std::string payload_json, EventDelivery delivery) {
    std::lock_guard lock(mutex_);
    if (delivery == EventDelivery::Newest) {
        // An older Newest event of the same name is removed, so its replacement goes to the back
        // of the queue.
        std::erase_if(events_, [&](const Kept& kept) {
            return kept.delivery == EventDelivery::Newest && kept.pushed.event == event;
        });
    }
    events_.push_back({PushedEvent{std::move(event), std::move(payload_json)}, delivery});
    // Each push adds one entry, so dropping one restores the limit.
    if (events_.size() > kKeptEvents) events_.pop_front();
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
