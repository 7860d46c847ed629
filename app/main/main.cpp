// The tarnwell executable: the application over the embedded web interface.

#include "app/main/application.hpp"

#ifdef TARNWELL_WITH_WINDOW
#include "app/main/ui_assets.hpp"
#endif

#include <utility>

int main(int argc, char** argv) {
    tarnwell::app_main::WindowParts window;
#ifdef TARNWELL_WITH_WINDOW
    window.assets = tarnwell::app_main::ui_assets();
#endif
    tarnwell::app_main::run_application(argc, argv, std::move(window));
}
