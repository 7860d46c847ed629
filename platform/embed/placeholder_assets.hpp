#pragma once
// The placeholder web interface: one page that hands the network over to the backend and
// shows the live mid prices. Embedded by tarnwell_embed like the real interface will be.

#include "platform/shell/asset_table.hpp"

namespace platform::embed {

platform::shell::AssetTable placeholder_assets();

}  // namespace platform::embed
