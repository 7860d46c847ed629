#pragma once
// Conversions that must never wrap: a wrapped time difference would wipe every decayed
// state, and a NaN or negative double is undefined behaviour as an unsigned index.

#include <cstddef>
#include <cstdint>

namespace brackwater {

// later - earlier, or 0 when `later` is not after `earlier`.
constexpr std::uint64_t saturating_elapsed(std::uint64_t later, std::uint64_t earlier) {
    return later > earlier ? later - earlier : 0;
}

// floor(x) as an index in [0, limit - 1]: NaN and negative values give 0, values at or above
// `limit` give limit - 1. `limit` is at least 1.
constexpr std::size_t saturating_index(double x, std::size_t limit) {
    if (!(x > 0.0)) {
        return 0;
    }
    if (x >= static_cast<double>(limit)) {
        return limit - 1;
    }
    const auto index = static_cast<std::size_t>(x);
    return index < limit ? index : limit - 1;
}

}  // namespace brackwater
