// The tarnwell executable: the application over the embedded web interface.

#include "app/main/application.hpp"

#ifdef TARNWELL_WITH_WINDOW
#include "app/main/ui_assets.hpp"
#endif

#include <utility>

#include <malloc.h>

int main(int argc, char** argv) {
    // One heap for every thread, set before any thread starts. The store's statements run on
    // whichever pool thread holds the telemetry task, and each thread's own heap kept what its
    // folds freed in pieces no trim returns: over 14 minutes at 400 trades a second the process
    // grew 60 MB an hour with a heap per thread, 18 with one.
    ::mallopt(M_ARENA_MAX, 1);
    tarnwell::app_main::WindowParts window;
#ifdef TARNWELL_WITH_WINDOW
    window.assets = tarnwell::app_main::ui_assets();
#endif
    tarnwell::app_main::run_application(argc, argv, std::move(window));
}
