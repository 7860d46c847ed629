#pragma once
// The web interface's files, compiled in (the built interface, or the placeholder page when the
// interface has not been built).

#include "platform/shell/asset_table.hpp"

namespace tarnwell::app_main {

platform::shell::AssetTable ui_assets();

}  // namespace tarnwell::app_main
