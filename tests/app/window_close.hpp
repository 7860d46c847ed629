#pragma once
// Closes a process's windows as a window manager's close button does: a WM_DELETE_WINDOW
// message to each top-level window that carries the process's id.

#include <string>

#include <sys/types.h>

namespace app_tests {

// True when at least one window of `pid` on `display` was asked to close.
bool close_windows_of(const std::string& display, pid_t pid);

}  // namespace app_tests
