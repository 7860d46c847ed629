/*
 * TARNWELL_UI_BUILT picks the asset table at compile time, so only the chosen branch's function
 * has to exist at link time.
 */
#include "app/main/ui_assets.hpp"

#ifdef TARNWELL_UI_BUILT
namespace tarnwell::ui {
platform::shell::AssetTable built_assets();
}
#else
#include "platform/embed/placeholder_assets.hpp"
#endif

namespace tarnwell::app_main {

platform::shell::AssetTable ui_assets() {
#ifdef TARNWELL_UI_BUILT
    return ui::built_assets();
#else
    return platform::embed::placeholder_assets();
#endif
}

}  // namespace tarnwell::app_main
