#pragma once
// Start of a look-back window: now minus count units, in microseconds. A window reaching
// past the signed 64-bit range starts at its lowest value, so it takes every row.

#include <cstdint>

namespace tarnwell::db {

inline constexpr std::int64_t microseconds_per_hour = 3'600'000'000;
inline constexpr std::int64_t microseconds_per_day = 86'400'000'000;

std::int64_t lookback_start(std::int64_t now_us, std::uint32_t count, std::int64_t unit_us);

}  // namespace tarnwell::db
