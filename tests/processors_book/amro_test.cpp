#include "core/processors/amro.hpp"

#include "core/primitives/rolling_percentile.hpp"
#include "tests/processors_book/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace brackwater {
namespace {

using testing::kSecond;
using testing::Near;

constexpr std::uint64_t kStart = testing::kDayStart;
constexpr double kBaseTimeConstantUs = 606'246'218.0;

TEST(AdaptThresholds, FollowTheValueQuantilesWithinLimits) {
    struct Row {
        double high, low;
        AmroThresholds expected;
    };
    const AmroThresholds current{70.0, 30.0};
    const std::vector<Row> rows{
        {80.0, 20.0, {61.0, 39.0}},  // 60 apart: centred, 22 apart
        {64.0, 48.0, {64.0, 48.0}},  // 16 apart: taken as they are
        {60.0, 50.0, {70.0, 30.0}},  // 10 apart: unchanged
        {62.0, 50.0, {62.0, 50.0}},  // exactly 12
        {72.0, 50.0, {72.0, 50.0}},  // exactly 22 is not wider than 22
    };
    for (const Row& row : rows) {
        EXPECT_EQ(adapt_thresholds(row.high, row.low, current), row.expected)
            << row.high << " " << row.low;
    }
}

TEST(AmroProcessor, FlowWeightedMovesAndVolatilityScaledSmoothing) {
    AmroProcessor amro;
    EXPECT_EQ(amro.update(testing::buy(kStart, 100.0, 0.1), 0.5, 0.5), (AmroChanges{}));
    EXPECT_EQ(amro.output.amro_value, 50.0);

    // Up 1 with buying flow (f = 0.5): counts 1.25. alpha 1 - exp(-1 s / 1,212 s) is below
    // the 0.001 floor. No down moves yet: the value is 100.
    AmroChanges changes = amro.update(testing::buy(kStart + kSecond, 101.0, 0.1), 0.5, 0.75);
    double up = 0.001 * 1.25;
    double down = 0.0;
    EXPECT_THAT(amro.output.amro_time_constant, Near(2.0 * kBaseTimeConstantUs / 1e6));
    EXPECT_EQ(amro.output.amro_value, 100.0);
    EXPECT_EQ(changes, (AmroChanges{true, true, false}));

    // Down 0.5 with selling flow (f = -0.5): agrees, counts 1.25. 60 s against 606 s: alpha
    // is capped at 0.05.
    changes = amro.update(testing::sell(kStart + 61 * kSecond, 100.5, 0.1), 0.0, 0.25);
    up = 0.95 * up;
    down = 0.05 * 0.625;
    EXPECT_THAT(amro.output.amro_time_constant, Near(kBaseTimeConstantUs / 1e6));
    EXPECT_THAT(amro.output.amro_value, Near(100.0 - 100.0 / (up / down + 1.0)));
    EXPECT_EQ(changes, (AmroChanges{true, true, false}));  // from above 70 to below 30

    // Up 1 against the selling flow: counts 0.75; 1 s against 606 s gives an alpha inside
    // the limits.
    changes = amro.update(testing::buy(kStart + 62 * kSecond, 101.5, 0.1), 0.0, 0.25);
    const double alpha = 1.0 - std::exp(-1e6 / kBaseTimeConstantUs);
    ASSERT_GT(alpha, 0.001);
    up = (1.0 - alpha) * up + alpha * 0.75;
    down = (1.0 - alpha) * down;
    EXPECT_THAT(amro.output.amro_value, Near(100.0 - 100.0 / (up / down + 1.0)));
}

TEST(AmroProcessor, TimeGoingBackwardsCountsAsNoElapsedTime) {
    AmroProcessor amro;
    amro.update(testing::buy(kStart + 10 * kSecond, 100.0, 0.1), 0.0, 0.5);
    amro.update(testing::buy(kStart + 10 * kSecond + 500'000, 99.0, 0.1), 0.0, 0.5);
    // An earlier time: elapsed 0, so alpha takes its floor instead of a wrapped interval's 0.05.
    amro.update(testing::buy(kStart, 100.0, 0.1), 0.0, 0.5);
    const double down = 0.999 * 0.001 * 1.0;
    const double up = 0.001 * 1.0;
    EXPECT_THAT(amro.output.amro_value, Near(100.0 - 100.0 / (up / down + 1.0)));
}

TEST(AmroProcessor, ThresholdsAdaptOnlyAfterHundredTradesAndFiveMinutes) {
    struct Row {
        const char* name;
        std::uint64_t gap_us;  // between trades
        int trades_before;     // trades (after the first) that must leave the thresholds alone
        int run;               // moves up, then as many down
    };
    const std::vector<Row> rows{
        {"fast trades wait for the five minutes", kSecond, 299, 100},
        {"slow trades wait for the hundredth move", 60 * kSecond, 99, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AmroProcessor amro;
        RollingPercentile values{1'800, 50};
        // Runs of moves up and down, of varying size, spread the values.
        auto price_at = [&row](int i) {
            const int phase = i % (2 * row.run);
            return 100.0 + (phase < row.run ? phase : 2 * row.run - phase) * (1.0 + 0.1 * (i % 7));
        };
        amro.update(testing::buy(kStart, price_at(0), 0.1), 0.5, 0.5);
        int i = 1;
        for (; i <= row.trades_before; ++i) {
            amro.update(
                testing::buy(kStart + static_cast<std::uint64_t>(i) * row.gap_us, price_at(i), 0.1),
                0.5, 0.5);
            values.insert(amro.output.amro_value);
            ASSERT_EQ(amro.output.amro_upper_thresh, 70.0) << i;
            ASSERT_EQ(amro.output.amro_lower_thresh, 30.0) << i;
        }
        const AmroThresholds expected =
            adapt_thresholds(values.value_at(0.85), values.value_at(0.15), {70.0, 30.0});
        ASSERT_NE(expected, (AmroThresholds{70.0, 30.0}));  // the gate is what held them

        amro.update(
            testing::buy(kStart + static_cast<std::uint64_t>(i) * row.gap_us, price_at(i), 0.1),
            0.5, 0.5);
        values.insert(amro.output.amro_value);
        const AmroThresholds now =
            adapt_thresholds(values.value_at(0.85), values.value_at(0.15), {70.0, 30.0});
        EXPECT_EQ(amro.output.amro_upper_thresh, now.upper);
        EXPECT_EQ(amro.output.amro_lower_thresh, now.lower);
    }
}

TEST(AmroProcessor, DivergenceComparesTheLastTwoClosedBarsOfPriceAndValue) {
    // Four trades of 0.25 make a 1.0 bar. The expected flag is worked out from the observed
    // values with the swing rule: a lower low in price against a higher low in the value, or
    // a higher high in price against a lower high in the value.
    struct Bar {
        double high, low;
    };
    AmroProcessor amro;
    std::vector<Bar> price_bars;
    std::vector<Bar> value_bars;
    Bar price_bar{-1e300, 1e300};
    Bar value_bar{-1e300, 1e300};
    int divergent = 0;
    amro.update(testing::buy(kStart, 100.0, 0.25), 0.5, 0.5);  // the first trade only anchors
    for (int i = 1; i < 240; ++i) {
        // A wave with a slow upward drift and sharp moves, so highs and lows disagree.
        const double price =
            100.0 + 0.02 * i + 3.0 * std::sin(i * 0.45) + ((i % 9 == 0) ? 2.5 : 0.0);
        const AmroChanges changes = amro.update(
            testing::buy(kStart + static_cast<std::uint64_t>(i) * 20 * kSecond, price, 0.25), 0.5,
            0.5);
        if (i % 4 == 0) {  // this trade closes the bar before it
            price_bars.push_back(price_bar);
            value_bars.push_back(value_bar);
            price_bar = {-1e300, 1e300};
            value_bar = {-1e300, 1e300};
        }
        price_bar = {std::max(price_bar.high, price), std::min(price_bar.low, price)};
        const double value = amro.output.amro_value;
        value_bar = {std::max(value_bar.high, value), std::min(value_bar.low, value)};

        bool expected = false;
        if (price_bars.size() >= 2) {
            const Bar& p1 = price_bars[price_bars.size() - 1];
            const Bar& p0 = price_bars[price_bars.size() - 2];
            const Bar& v1 = value_bars[value_bars.size() - 1];
            const Bar& v0 = value_bars[value_bars.size() - 2];
            expected =
                (p0.low > p1.low && v1.low > v0.low) || (p1.high > p0.high && v0.high > v1.high);
        }
        EXPECT_EQ(amro.output.amro_divergence, expected) << "trade " << i;
        EXPECT_EQ(changes.divergence, expected) << "trade " << i;
        if (expected) {
            EXPECT_TRUE(changes.changed);
        }
        divergent += expected ? 1 : 0;
    }
    EXPECT_GT(divergent, 0);
}

}  // namespace
}  // namespace brackwater
