/*
 * Checks an exponential average, an exponentially weighted mean and variance with a z-score, and
 * two helpers that clamp where plain arithmetic would wrap. The averages are fed one sample at a
 * time, and both the returned value and the stored state are compared along the way. The helpers
 * are checked at and beyond the edges of their ranges.
 */
#include "core/primitives/averages.hpp"
#include "core/primitives/saturating.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace brackwater {
namespace {

struct EmaCase {
    const char* name;
    double alpha;
    std::vector<double> samples;
    std::vector<double> expected;  // value after each sample
};

TEST(Ema, FirstSampleIsTakenWholeThenBlendsByAlpha) {
    // Each step moves the value by alpha times its distance to the sample. With 0.25, 8 then 0
    // gives 6, and 16 gives 6 + 0.25 x 10 = 8.5. Starting from zero instead of the first sample
    // would make the first result too small.
    const std::vector<EmaCase> cases = {
        {"halves", 0.5, {4.0, 8.0, 2.0}, {4.0, 6.0, 4.0}},
        {"quarter", 0.25, {8.0, 0.0, 16.0}, {8.0, 6.0, 8.5}},
        {"twenty_trade", 2.0 / 21.0, {1.0, 0.0}, {1.0, 19.0 / 21.0}},
    };
    for (const auto& c : cases) {
        Ema ema{c.alpha};
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            EXPECT_DOUBLE_EQ(ema.update(c.samples[i]), c.expected[i]) << c.name << " #" << i;
            EXPECT_DOUBLE_EQ(ema.value, c.expected[i]) << c.name << " #" << i;
        }
        EXPECT_TRUE(ema.initialised) << c.name;
    }
}

TEST(EwStats, ZScoreAgainstUpdatedMeanAndVariance) {
    // alpha 0.5: 1 -> mean 1, var 0 (z 0); 3 -> d 2, mean 2, var 0.5 x (0 + 0.5 x 4) = 1, z 1;
    // 0 -> d -2, mean 1, var 0.5 x (1 + 2) = 1.5, z -1 / sqrt(1.5).
    EwStats stats{0.5};
    EXPECT_EQ(stats.update(1.0), 0.0);
    EXPECT_EQ(stats.sd(), 0.0);
    EXPECT_DOUBLE_EQ(stats.update(3.0), 1.0);
    EXPECT_DOUBLE_EQ(stats.mean, 2.0);
    EXPECT_DOUBLE_EQ(stats.variance, 1.0);
    EXPECT_DOUBLE_EQ(stats.update(0.0), -1.0 / std::sqrt(1.5));
    EXPECT_DOUBLE_EQ(stats.mean, 1.0);
    EXPECT_DOUBLE_EQ(stats.sd(), std::sqrt(1.5));
}

TEST(EwStats, ConstantSeriesHasNoZScore) {
    EwStats stats{2.0 / 11.0};
    // A constant series has zero variance, and dividing by its root would give NaN. The z-score is
    // then 0 by rule.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(stats.update(42.5), 0.0) << i;
    }
    EXPECT_EQ(stats.variance, 0.0);
    EXPECT_EQ(stats.mean, 42.5);
}

TEST(Saturating, IndexNeverWrapsOrRunsPastTheEnd) {
    struct Case {
        double x;
        std::size_t expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN and negative input go to 0, and values at or past the length of 10 go to the last index,
    // 9. Casting NaN, infinity or 1e300 straight to an integer would be undefined behaviour.
    const Case cases[] = {
        {nan, 0}, {-0.5, 0}, {-1e300, 0}, {-inf, 0}, {0.0, 0},     {0.999, 0},
        {3.7, 3}, {9.5, 9},  {10.0, 9},   {1e300, 9}, {inf, 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saturating_index(c.x, 10), c.expected) << c.x;
    }
    EXPECT_EQ(saturating_index(1e9, 1), 0u);
}

TEST(Saturating, ElapsedTimeNeverWraps) {
    EXPECT_EQ(saturating_elapsed(10, 3), 7u);
    // A start later than the end gives 0; unsigned 3 - 10 would wrap to nearly 2^64.
    EXPECT_EQ(saturating_elapsed(3, 10), 0u);
    EXPECT_EQ(saturating_elapsed(5, 5), 0u);
    EXPECT_EQ(saturating_elapsed(0, UINT64_MAX), 0u);
}

}  // namespace
}  // namespace brackwater
