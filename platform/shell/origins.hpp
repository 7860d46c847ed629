#pragma once
// The two custom URI schemes of the window: the application's own origin, which serves the
// embedded web-interface files, and the command bridge.

#include <string_view>

namespace platform::shell {

inline constexpr std::string_view app_scheme = "tarnwell";
inline constexpr std::string_view app_origin = "tarnwell://localhost";
inline constexpr std::string_view ipc_scheme = "ipc";
inline constexpr std::string_view ipc_origin = "ipc://localhost";

}  // namespace platform::shell
