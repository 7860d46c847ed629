#pragma once
// Log targets of the engine's modules.

#include <string_view>

namespace brackwater::engine_log {

inline constexpr std::string_view kDispatch = "brackwater::engine::dispatch";
inline constexpr std::string_view kManager = "brackwater::orders::manager";

}  // namespace brackwater::engine_log
