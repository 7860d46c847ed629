#include "core/processors/cdm.hpp"

#include "tests/processors_book/fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace brackwater {
namespace {

using testing::Near;
using testing::ReferenceEma;
using testing::ReferenceEwStats;

// The detrended cumulative delta and its z-score after each trade of a stream of signed sizes.
struct DeltaTrace {
    std::vector<double> detrended;
    std::vector<double> normalized;
};

DeltaTrace trace_of(const std::vector<double>& signed_sizes) {
    DeltaTrace trace;
    ReferenceEma trend{2.0 / 801.0};
    ReferenceEwStats level{2.0 / 401.0};
    double cumulative = 0.0;
    for (double size : signed_sizes) {
        cumulative += size;
        const double d = cumulative - trend(cumulative);
        trace.detrended.push_back(d);
        trace.normalized.push_back(level(d));
    }
    return trace;
}

TEST(CdmProcessor, EveryTenthOfAUnitClosesABarAndMomentumStartsAtTheSixthBar) {
    CdmProcessor cdm{CdmConfig{}};
    // Unequal buys and sells, each of a full bar, so the detrended delta keeps moving.
    const std::vector<double> sizes{0.1, 0.1, -0.1, 0.1, 0.1, 0.1, -0.1, -0.1};
    const DeltaTrace expected = trace_of(sizes);
    ReferenceEwStats momentum_stats{2.0 / 401.0};

    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto t =
            sizes[i] > 0 ? testing::buy(i + 1, 100.0, 0.1) : testing::sell(i + 1, 100.0, 0.1);
        cdm.update(t);
        SCOPED_TRACE(i);
        EXPECT_EQ(cdm.bar_count(), i + 1);
        EXPECT_THAT(cdm.output.cdm_normalized, Near(expected.normalized[i]));
        if (i < 5) {
            EXPECT_EQ(cdm.output.cdm_momentum, 0.0);
            continue;
        }
        // Momentum compares the bar's detrended delta with the one five bars older.
        const double momentum = expected.detrended[i] - expected.detrended[i - 5];
        const double zscore = momentum_stats(momentum);
        EXPECT_THAT(cdm.output.cdm_momentum, Near(momentum));
        EXPECT_THAT(cdm.output.cdm_momentum_zscore, Near(zscore));
        if (i == 5) {
            EXPECT_EQ(cdm.output.cdm_momentum_zscore, 0.0);
        }
    }
    double sum = 0.0;
    for (double size : sizes) sum += size;
    EXPECT_EQ(cdm.output.cumulative_delta, sum);
}

TEST(CdmProcessor, PartialBarsWaitForTheConfiguredVolume) {
    CdmProcessor cdm{CdmConfig{0.25, 5, 6}};
    cdm.update(testing::buy(1, 100.0, 0.125));
    EXPECT_EQ(cdm.bar_count(), 0U);
    cdm.update(testing::sell(2, 100.0, 0.125));
    EXPECT_EQ(cdm.bar_count(), 1U);
    EXPECT_EQ(cdm.output.cumulative_delta, 0.0);
}

TEST(CdmProcessor, MomentumFlipIsReportedWhenTheSignTurns) {
    // Buys push the momentum up; a run of sells turns it down.
    std::vector<double> sizes(12, 0.1);
    sizes.insert(sizes.end(), 12, -0.1);
    const DeltaTrace expected = trace_of(sizes);

    std::vector<int> signs;  // momentum sign per trade, from the sixth bar on
    for (std::size_t i = 5; i < sizes.size(); ++i) {
        const double m = expected.detrended[i] - expected.detrended[i - 5];
        signs.push_back(m > 0 ? 1 : (m < 0 ? -1 : 0));
    }
    ASSERT_EQ(signs.front(), 1);
    ASSERT_EQ(signs.back(), -1);

    CdmProcessor cdm{CdmConfig{}};
    int previous = 0;
    int flips = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto t =
            sizes[i] > 0 ? testing::buy(i + 1, 100.0, 0.1) : testing::sell(i + 1, 100.0, 0.1);
        const CdmChanges changes = cdm.update(t);
        const bool expect_flip = i >= 5 && previous != 0 && signs[i - 5] != previous;
        EXPECT_EQ(changes.momentum_flipped, expect_flip) << "trade " << i;
        if (i >= 5) previous = signs[i - 5];
        flips += expect_flip ? 1 : 0;
    }
    EXPECT_GE(flips, 1);
}

TEST(CdmProcessor, ZoneChangesOnlyWhenTheNormalisedDeltaEntersOrLeavesTheExtremes) {
    // The second trade's z-score is about 14 (the first deviation of an exponentially weighted
    // series), after which the buys and then the sells bring it back through the zone edge.
    std::vector<double> sizes{0.01};
    sizes.insert(sizes.end(), 40, 0.01);
    sizes.insert(sizes.end(), 60, -0.03);
    const DeltaTrace expected = trace_of(sizes);

    CdmProcessor cdm{CdmConfig{}};
    bool extreme = false;
    int entered = 0;
    int left = 0;
    int stayed_extreme_while_moving = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const double size = std::abs(sizes[i]);
        const auto t =
            sizes[i] > 0 ? testing::buy(i + 1, 100.0, size) : testing::sell(i + 1, 100.0, size);
        const CdmChanges changes = cdm.update(t);
        const bool now = std::abs(expected.normalized[i]) > 2.0;
        EXPECT_EQ(changes.zone_changed, now != extreme) << "trade " << i;
        if (now && !extreme) ++entered;
        if (!now && extreme) ++left;
        if (now && extreme && expected.normalized[i] != expected.normalized[i - 1]) {
            ++stayed_extreme_while_moving;
        }
        extreme = now;
    }
    // The stream covers entering, leaving and moving within the zone.
    EXPECT_GE(entered, 2);
    EXPECT_GE(left, 1);
    EXPECT_GE(stayed_extreme_while_moving, 1);
}

TEST(CdmProcessor, DivergenceHoldsForSixBarsAfterItLastHeld) {
    // One full bar per trade, so each closed bar's high and low are one trade's values.
    // Steady buys at rising prices: the price makes higher highs while the normalised delta,
    // after its jump on the second trade, falls back.
    constexpr std::size_t kRising = 8;
    constexpr std::size_t kTotal = kRising + 10;
    const std::vector<double> sizes(kTotal, 0.1);
    const DeltaTrace expected = trace_of(sizes);
    for (std::size_t i = 2; i < kRising + 1; ++i) {
        ASSERT_LT(expected.normalized[i], expected.normalized[i - 1]) << i;
    }

    CdmProcessor cdm{CdmConfig{}};
    for (std::size_t i = 0; i < kTotal; ++i) {
        // Prices rise until trade kRising - 1, then stay flat.
        const double price = 100.0 + static_cast<double>(std::min(i, kRising - 1));
        const CdmChanges changes = cdm.update(testing::buy(i + 1, price, 0.1));
        // Trade i sees closed bars holding trades i - 2 and i - 1.
        bool expect = false;
        if (i >= 3 && i <= kRising) expect = true;  // higher high against a lower high
        if (i > kRising && i < kRising + 6) expect = true;  // held until the sixth bar closes
        EXPECT_EQ(cdm.output.cdm_divergence, expect) << "trade " << i;
        EXPECT_EQ(changes.divergence_active, expect) << "trade " << i;
    }
}

}  // namespace
}  // namespace brackwater
