#pragma once
// The backend without a window: commands are read from standard input, one JSON object a line
// ({"command": "get_status", "args": {}}), and each answer is written to standard output as one
// line, "reply: ok <JSON>" or "reply: error <text>". End of input ends the process, as closing
// the window does.

#include "platform/shell/headless_shell.hpp"

#include <functional>
#include <istream>
#include <string_view>

namespace tarnwell::app_main {

// Takes each reply line (without its line feed) and writes it whole: the process's own
// writes to standard output are log lines from other threads, which must not split it.
using ReplyWriter = std::function<void(std::string_view line)>;

void serve_lines(platform::shell::HeadlessShell& shell, std::istream& in, const ReplyWriter& write_reply);

}  // namespace tarnwell::app_main
