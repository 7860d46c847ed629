#pragma once
// The backend without a window: commands are read from standard input, one JSON object a line
// ({"command": "get_status", "args": {}}), and each answer is written to standard output as one
// line, "reply: ok <JSON>" or "reply: error <text>". End of input ends the process, as closing
// the window does.

#include "platform/shell/headless_shell.hpp"

#include <istream>
#include <ostream>

namespace tarnwell::app_main {

void serve_lines(platform::shell::HeadlessShell& shell, std::istream& in, std::ostream& out);

}  // namespace tarnwell::app_main
