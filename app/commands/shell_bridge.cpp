/*
 * Repacks a shell call as a dispatcher call and turns its outcome into a resolve or a reject on
 * the shell's responder.
 */
#include "app/commands/shell_bridge.hpp"

#include <memory>

namespace tarnwell::commands {

bool dispatch_from_shell(Dispatcher& dispatcher, platform::shell::Invocation& invocation) {
    // Shared between the callback, which may run later, and this function, which has to move the
    // responder back when the dispatcher does not take the call.
    auto responder = std::make_shared<platform::shell::Responder>(std::move(invocation.responder));
    Call call{invocation.command, std::move(invocation.args), invocation.caller.app_origin_top_frame,
              [responder](Outcome outcome) {
                  if (!outcome) {
                      responder->reject(outcome.message());
                      return;
                  }
                  responder->resolve_json_text(std::move(outcome.value()).text());
              }};
    if (dispatcher.invoke(std::move(call))) return true;
    // Not ours: the shell answers the call itself.
    invocation.responder = std::move(*responder);
    return false;
}

}  // namespace tarnwell::commands
