/*
 * Subtracts count units from now, checking both the multiplication and the subtraction, since
 * signed overflow would be undefined behaviour in plain arithmetic.
 */
#include "app/db/lookback.hpp"

#include <limits>

namespace tarnwell::db {

std::int64_t lookback_start(std::int64_t now_us, std::uint32_t count, std::int64_t unit_us) {
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t span = 0;
    std::int64_t start = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(count), unit_us, &span)) return lowest;
    if (__builtin_sub_overflow(now_us, span, &start)) return lowest;
    return start;
}

}  // namespace tarnwell::db
