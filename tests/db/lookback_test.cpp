/*
 * Tests that lookback_start returns now minus count times unit, and clamps to the lowest 64-bit
 * value when either the product or the subtraction would overflow.
 */
#include "app/db/lookback.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwell::db {
namespace {

constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t now = 1'700'000'000'000'000;

TEST(Lookback, SubtractsAndSaturatesInsteadOfWrapping) {
    struct Case {
        std::int64_t now;
        std::uint32_t count;
        std::int64_t unit;
        std::int64_t start;
    };
    // 4,000,000,000 hours are 1.44e19 microseconds, above the signed 64-bit maximum of about
    // 9.22e18, so the product itself must saturate; 30,000 days still fit and just give a negative
    // start.
    const Case cases[] = {
        {now, 0, microseconds_per_hour, now},
        {now, 2160, microseconds_per_hour, now - 2160 * microseconds_per_hour},
        {now, 30'000, microseconds_per_day, now - 30'000 * microseconds_per_day},  // before the epoch
        {now, 4'000'000'000u, microseconds_per_hour, lowest},
        {now, 4'000'000'000u, microseconds_per_day, lowest},
        {lowest + 5, 1, 10, lowest},  // the span fits, the difference does not
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lookback_start(c.now, c.count, c.unit), c.start) << c.count << " x " << c.unit;
    }
}

}  // namespace
}  // namespace tarnwell::db
