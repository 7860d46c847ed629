/*
 * Routes commands from the page to the application's dispatcher or to the built-in services, and
 * hands events to push_event when something listens for them. handle() checks the caller before
 * anything else; a service command also needs a grant from check_permission before the services
 * see it.
 */
#include "platform/shell/shell.hpp"

#include "platform/log/log.hpp"
#include "platform/shell/permissions.hpp"
#include "platform/shell/shell_services.hpp"

namespace platform::shell {
namespace {

constexpr std::string_view log_target = "platform::shell";

}  // namespace

Shell::Shell(ShellConfig config) : config_(std::move(config)), services_(std::make_unique<ShellServices>(*this)) {}

// Defined where ShellServices is a complete type, which unique_ptr needs to delete it.
Shell::~Shell() = default;

std::string Shell::serialize(const nlohmann::json& payload) {
    // Compact output; invalid UTF-8 is replaced instead of making dump throw.
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Shell::serialize(const nlohmann::ordered_json& payload) {
    return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool Shell::listens(std::string_view event) const { return services_->has_listener(event); }

void Shell::emit(std::string_view event, const nlohmann::json& payload) {
    // Checked first, so an event nobody listens for costs no serialization.
    if (!listens(event)) return;
    push_event(std::string(event), serialize(payload), EventDelivery::Each);
}

void Shell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    if (!listens(event)) return;
    push_event(std::string(event), serialize(payload), EventDelivery::Each);
}

void Shell::push_unfiltered(const std::string& event, const nlohmann::json& payload) {
    push_event(event, serialize(payload), EventDelivery::Each);
}

void Shell::handle(Invocation invocation) {
    // From here on the arguments are an object, empty if the page sent null or an array.
    if (!invocation.args.is_object()) invocation.args = nlohmann::json::object();
    const std::string& command = invocation.command;

    // Nothing runs for a page of another origin or a frame other than the top one.
    if (!invocation.caller.app_origin_top_frame) {
        log::warn(log_target, "command refused: foreign origin", {{"command", command}});
        invocation.responder.reject(command_not_allowed(command));
        return;
    }

    if (!is_service_command(command)) {
        // A dispatcher that returns false has not taken the command, which is then answered as
        // unknown, just as with no dispatcher.
        if (config_.dispatcher && config_.dispatcher(invocation)) return;
        invocation.responder.reject(command_not_found(command));
        return;
    }

    // One label serves as both window and web-view label. Local holds because other origins were
    // refused above.
    const CallSite site{invocation.caller.window_label, invocation.caller.window_label, CallOrigin::Local};
    auto grant = check_permission(command, site);
    if (!grant) {
        invocation.responder.reject(grant.message());
        return;
    }
    ServiceCall call{command, invocation.args, std::move(*grant), invocation.responder};
    if (!services_->handle(call)) invocation.responder.reject(command_not_found(command));
}

void Shell::run_setup_hook() {
    // The flag is set before the hook runs, so a call made from within the hook returns at once.
    if (setup_done_.exchange(true)) return;
    if (config_.setup) config_.setup(*this);
}

void Shell::page_loaded() { services_->clear_listeners(); }

void Shell::stop_services() { services_->stop(); }

}  // namespace platform::shell
