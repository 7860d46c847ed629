// The application as the tarnwell executable runs it, over the browser-test build of the web
// interface (its test wallet included), with the page's outside peers passed on to the fakes
// the endpoint settings name and the window driven from standard input.

#include "app/main/application.hpp"
#include "tests/e2e/driven/page_driver.hpp"
#include "tests/e2e/driven/page_peers.hpp"

namespace e2e {
platform::shell::AssetTable browser_test_assets();
}

int main(int argc, char** argv) {
    auto* peers = new e2e::PagePeers();  // lives until the process ends
    tarnwell::app_main::WindowParts window;
    window.assets = e2e::browser_test_assets();
    window.adjust_options = [peers](platform::shell::GtkShellOptions& options) {
        options.page_route = peers->route();
        options.software_rendering = true;
    };
    window.attach = [](platform::shell::GtkShell& shell) { e2e::drive_from_standard_input(shell); };
    tarnwell::app_main::run_application(argc, argv, std::move(window));
}
