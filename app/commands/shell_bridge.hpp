#pragma once
// Hands one call of the window shell to the application's dispatcher; the outcome goes back
// through the shell's responder, from whichever thread answers.

#include "app/dispatcher/dispatcher.hpp"
#include "platform/shell/invocation.hpp"

namespace tarnwell::commands {

// True when the call is one of the application's commands (it is then answered).
bool dispatch_from_shell(Dispatcher& dispatcher, platform::shell::Invocation& invocation);

}  // namespace tarnwell::commands
