/*
 * Checks a sliding window that estimates ranks and percentiles from counts in bins of equal width.
 * The first insert sets the range, a value outside it widens the range and recounts the window,
 * and after every capacity inserts the range is rebuilt from the values held. Ranks and
 * percentiles are worked out from the bins, so the tests pin down the range and the counts before
 * relying on them. Through each change of range the counts have to add up to the number of values
 * in the window.
 */
#include "core/primitives/rolling_percentile.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace brackwater {
namespace {

constexpr double kTolerance = 1e-12;

// The tolerance scales with the expected value above 1 and is absolute below, so an expected value
// near 0 does not demand an exact match.
void expect_close(double actual, double expected, const char* what) {
    EXPECT_NEAR(actual, expected, kTolerance * std::max(1.0, std::abs(expected))) << what;
}

// This has to equal the window length; a value lost or counted twice while the range changes shows
// up here.
std::uint64_t bin_sum(const RollingPercentile& p) {
    const auto& bins = p.bin_counts();
    return std::accumulate(bins.begin(), bins.end(), std::uint64_t{0});
}

TEST(RollingPercentile, FirstInsertCentresTheRangeOnTheValue) {
    struct Case {
        double x;
        double expected_min;
        double expected_max;
    };
    // x +- 20 % of |x|, or +- 1 near zero; both land x in bin floor(50 / 2) = 25.
    const Case cases[] = {{100.0, 80.0, 120.0}, {0.0, -1.0, 1.0}};
    for (const auto& c : cases) {
        RollingPercentile p(500, 50);
        p.insert(c.x);
        expect_close(p.min(), c.expected_min, "min");
        expect_close(p.max(), c.expected_max, "max");
        EXPECT_EQ(p.bin_counts()[25], 1u) << c.x;
        EXPECT_EQ(bin_sum(p), 1u);
        // A rank counts the values in lower bins plus half of the value's own bin: (0 + 0.5 x 1) /
        // 1.
        EXPECT_DOUBLE_EQ(p.rank(c.x), 0.5) << c.x;
    }
}

TEST(RollingPercentile, EmptyRanksZeroAndValuesBelowRankHalfOfFirstBin) {
    RollingPercentile p(500, 50);
    EXPECT_EQ(p.rank(1.0), 0.0);
    EXPECT_EQ(p.value_at(0.5), 0.0);

    // Range 80..120 after the first insert; bins of width 0.8: 80.5 -> 0, 90 -> 12, 100 -> 25.
    p.insert(100.0);
    p.insert(80.5);
    p.insert(90.0);
    EXPECT_EQ(p.bin_counts()[0], 1u);
    EXPECT_EQ(p.bin_counts()[12], 1u);
    EXPECT_EQ(p.bin_counts()[25], 1u);
    // A value below the range is treated as lying in bin 0, which holds one of the three values,
    // so the rank is half of one third and not 0.
    EXPECT_DOUBLE_EQ(p.rank(-5.0), 0.5 * 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(p.rank(90.0), (1.0 + 0.5) / 3.0);
    // 119 falls in bin 48, as 39 / 0.8 = 48.75. That bin is empty and all three values lie below
    // it, so the rank is 3 / 3.
    EXPECT_DOUBLE_EQ(p.rank(119.0), 1.0);
    EXPECT_DOUBLE_EQ(p.rank(1e6), 1.0);  // above max: last bin
}

TEST(RollingPercentile, ValueOutsideRangeWidensAndRecountsTheWindow) {
    // Range 80..120; 200 is above it: new range 80..200 with a 24 margin -> 56..224.
    RollingPercentile p(10, 10);
    p.insert(100.0);
    p.insert(90.0);
    p.insert(200.0);
    const double lo = 80.0 - 0.2 * (200.0 - 80.0);
    const double hi = 200.0 + 0.2 * (200.0 - 80.0);
    expect_close(p.min(), lo, "min");
    expect_close(p.max(), hi, "max");
    // Bins: floor(10 x (v - 56) / 168): 90 -> 2, 100 -> 2, 200 -> 8.
    EXPECT_EQ(p.bin_counts()[2], 2u);
    EXPECT_EQ(p.bin_counts()[8], 1u);
    EXPECT_EQ(bin_sum(p), 3u);
}

TEST(RollingPercentile, FullWindowStaysExactlyCountedWhenRangeWidens) {
    const std::vector<double> tails = {1000.0, -1000.0, 5.0, 1e9};
    for (const double tail : tails) {
        RollingPercentile p(4, 10);
        // The fourth insert rebuilds the range to 0.75 .. 3.75, and the fifth pushes out 1.0. Each
        // tail then meets a full window: it evicts 2.0 and also falls outside the range. The
        // recount must leave out the evicted value and count the new one once.
        for (const double v : {1.0, 2.0, 3.0, 3.5, 2.5}) {
            p.insert(v);
        }
        p.insert(tail);
        EXPECT_EQ(p.len(), 4u);
        EXPECT_EQ(bin_sum(p), 4u) << tail;
    }
}

TEST(RollingPercentile, RebuildEveryCapacityInsertsPadsTenPercent) {
    // 10, 20, 30, 40 into capacity 4: the fourth insert rebuilds to 10 - 3 .. 40 + 3.
    RollingPercentile p(4, 10);
    for (const double v : {10.0, 20.0, 30.0, 40.0}) {
        p.insert(v);
    }
    const double lo = 10.0 - 0.1 * (40.0 - 10.0);
    const double hi = 40.0 + 0.1 * (40.0 - 10.0);
    expect_close(p.min(), lo, "min");
    expect_close(p.max(), hi, "max");
    // floor(10 x (v - 7) / 36): 10 -> 0, 20 -> 3, 30 -> 6, 40 -> 9.
    for (const std::size_t bin : {0u, 3u, 6u, 9u}) {
        EXPECT_EQ(p.bin_counts()[bin], 1u) << bin;
    }
    // 30 is in bin 6, with 10 and 20 in lower bins, so the rank is 2 plus half of one, over 4.
    EXPECT_DOUBLE_EQ(p.rank(30.0), (2.0 + 0.5) / 4.0);

    // value_at walks the bins: width 3.6, target q x 4.
    const double width = (hi - lo) / 10.0;
    struct Case {
        double q;
        double expected;
    };
    // For q = 0.5 the target is 2. Bin 0 brings the sum to 1 and bin 3 to 2, so all of bin 3 is
    // needed and the answer is its upper edge, 7 + 4 x 3.6 = 21.4.
    const Case cases[] = {
        {0.0, lo + 0.0 * width},                 // first non-empty bin reaches 0
        {0.5, lo + (3.0 + (2.0 - 1.0)) * width},  // bin 3 reaches 2
        {0.85, lo + (9.0 + (3.4 - 3.0)) * width}, // bin 9 reaches 3.4
        {0.15, lo + (0.0 + 0.6) * width},        // bin 0 reaches 0.6
        {1.0, lo + 10.0 * width},
        {1.5, hi},                                // nothing reaches 6
    };
    for (const auto& c : cases) {
        expect_close(p.value_at(c.q), c.expected, "value_at");
    }
}

// The walk as written: a running float sum over non-empty bins.
double walk_value_at(const RollingPercentile& p, double q) {
    const double target = q * static_cast<double>(p.len());
    const double width = (p.max() - p.min()) / static_cast<double>(p.bin_count());
    double sum = 0.0;
    for (std::size_t i = 0; i < p.bin_count(); ++i) {
        const double c = p.bin_counts()[i];
        // Skipping empty bins matters for a target of 0: an empty first bin would pass the test
        // below and divide 0 by 0.
        if (c == 0.0) continue;
        // The target lies in this bin; the values are taken as spread evenly across it, so the
        // share still needed gives the position.
        if (sum + c >= target) return p.min() + (static_cast<double>(i) + (target - sum) / c) * width;
        sum += c;
    }
    // Reached when the counts never add up to the target, as with q = 1.2.
    return p.max();
}

TEST(RollingPercentile, ValueAtMatchesTheBinWalkOnNoisyData) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    // 5000 inserts into a window of 1800 cover the filling, the eviction of old values and the
    // rebuilds at 1800 and 3600. The slowly drifting level moves the data against the range.
    RollingPercentile p(1800, 50);
    double level = 0.0;
    for (int i = 0; i < 5000; ++i) {
        level += noise(rng) * 0.1;
        p.insert(level + noise(rng));
        if (i % 97 == 0) {
            for (const double q : {0.0, 0.15, 0.5, 0.85, 1.0, 1.2}) {
                // Compared for equality without a tolerance: value_at has to give the very double
                // that the plain walk gives.
                EXPECT_EQ(p.value_at(q), walk_value_at(p, q)) << i << " " << q;
            }
        }
    }
}

TEST(RollingPercentile, RebuildOfConstantWindowLeavesRangeAlone) {
    RollingPercentile p(5, 50);
    // The fifth insert triggers a rebuild in which the lowest and highest value are both 100. Ten
    // percent of a zero spread adds no padding, so the bins would have no width; the range from
    // the first insert is kept instead.
    for (int i = 0; i < 5; ++i) {
        p.insert(100.0);
    }
    EXPECT_EQ(p.inserts(), 5u);
    expect_close(p.min(), 80.0, "min");
    expect_close(p.max(), 120.0, "max");
    EXPECT_EQ(p.bin_counts()[25], 5u);
    EXPECT_DOUBLE_EQ(p.rank(100.0), 0.5);
}

TEST(RollingPercentile, OldestValueLeavesTheWindow) {
    // Capacity 2: after 100, 90, 110 only 90 and 110 remain.
    RollingPercentile p(2, 10);
    p.insert(100.0);
    p.insert(90.0);  // rebuild: 89 .. 101
    p.insert(110.0); // 100 leaves, 110 widens to 84.8 .. 114.2: 90 -> bin 1, 110 -> bin 8
    EXPECT_EQ(bin_sum(p), 2u);
    expect_close(p.min(), 89.0 - 0.2 * (110.0 - 89.0), "min");
    EXPECT_EQ(p.bin_counts()[1], 1u);
    EXPECT_EQ(p.bin_counts()[8], 1u);
    // 90 lies in a lower bin and 110 counts half: 1.5 / 2.
    EXPECT_DOUBLE_EQ(p.rank(110.0), (1.0 + 0.5) / 2.0);
    EXPECT_DOUBLE_EQ(p.rank(200.0), 1.0);
    EXPECT_DOUBLE_EQ(p.rank(0.0), 0.0);  // first bin is empty
}

}  // namespace
}  // namespace brackwater
