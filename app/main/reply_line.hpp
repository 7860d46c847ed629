#pragma once
// A command's outcome as one headless reply line: "reply: ok <JSON>" or "reply: error <text>".
// Nothing a command answers, such as a peer's error text, can end the line early, start one of
// its own or reach a terminal as a control sequence; the JSON stays JSON of the same meaning.

#include "platform/shell/invocation.hpp"

#include <string>

namespace tarnwell::app_main {

// Without the line feed.
std::string reply_line(const platform::shell::CommandOutcome& outcome);

}  // namespace tarnwell::app_main
