#pragma once
// The application from its command line to the end of the process: logger, network, data
// directory and store, application state, window shell, then the shell's event loop until the
// window closes (SIGINT, SIGTERM and SIGHUP end the process the same way). `--headless` runs
// the same backend over a shell without a window, serving commands on standard input. The
// executable and its driven test build both run this.

#include "platform/shell/asset_table.hpp"

#include <functional>

namespace platform::shell {
class GtkShell;
struct GtkShellOptions;
}  // namespace platform::shell

namespace tarnwell::app_main {

struct WindowParts {
    platform::shell::AssetTable assets;
    // Both unset in the application; a test build adds its page peers and its driver here.
    std::function<void(platform::shell::GtkShellOptions&)> adjust_options;
    std::function<void(platform::shell::GtkShell&)> attach;  // before the event loop starts
};

[[noreturn]] void run_application(int argc, char** argv, WindowParts window);

}  // namespace tarnwell::app_main
