#pragma once
// SIGINT, SIGTERM and SIGHUP (the terminal closed) end the process the orderly way a closed
// window does; a second one, while that runs, ends it at once by its default action. The
// handler only writes the signal's number into a pipe; a thread of its own reads it and runs
// the end, so the end may take locks and write the log. Nothing is blocked: the programs the application starts inherit no signal mask.

#include <functional>

namespace tarnwell::app_main {

// Installs the handlers. First thing at start: until then a signal ends the process unhandled.
// A signal that comes before watch_end_signals waits for it.
void catch_end_signals();

// Starts the thread that calls `end` with the first signal's number; `end` does not return.
void watch_end_signals(std::function<void(int signal)> end);

}  // namespace tarnwell::app_main
