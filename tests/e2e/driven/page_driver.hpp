#pragma once
// Drives the window from standard input, one request a line, each answered on standard output
// by one line "driver <id> ok <value>" or "driver <id> error <text>":
//   <id> eval <script>     runs the script in the page's top frame; the value as JSON text
//   <id> snapshot <path>   saves the visible page as a PNG
//   <id> close             closes the window, which ends the application

#include "platform/shell/gtk_shell.hpp"

namespace e2e {

// Starts reading standard input on a thread of its own; every window call happens on the
// main thread. The shell must live until the process ends.
void drive_from_standard_input(platform::shell::GtkShell& shell);

}  // namespace e2e
