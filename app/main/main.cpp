// The tarnwell executable: the application over the embedded web interface.

#include "app/main/application.hpp"

#ifdef TARNWELL_WITH_WINDOW
#include "app/main/ui_assets.hpp"
#endif

#include <utility>

#include <malloc.h>

int main(int argc, char** argv) {
    // One heap for every thread, set before any thread starts. The store's statements run on
    // whichever pool thread holds the telemetry task, and with a heap per thread each fold left
    // its freed pieces scattered over them where no trim returns them: in a 30-minute soak the
    // C library's heaps grew from 10 to 33 MB (26 MB of it free), with one heap they stay at 8–10.
    ::mallopt(M_ARENA_MAX, 1);
    tarnwell::app_main::WindowParts window;
#ifdef TARNWELL_WITH_WINDOW
    window.assets = tarnwell::app_main::ui_assets();
#endif
    tarnwell::app_main::run_application(argc, argv, std::move(window));
}
