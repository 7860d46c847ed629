#pragma once
// The page's 20 commands, each with its argument keys and types, registered with the
// dispatcher. `set_network` runs inline; every other command runs as its own task.

#include "app/commands/command_context.hpp"
#include "app/dispatcher/dispatcher.hpp"

namespace tarnwell::commands {

void register_commands(Dispatcher& dispatcher, CommandContext context);

}  // namespace tarnwell::commands
