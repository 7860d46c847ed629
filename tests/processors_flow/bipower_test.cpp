/*
 * Feeds price paths to BipowerProcessor and checks its jump and volatility outputs. Two tests use
 * values worked out by hand. The other two send a trade to the processor, pass the log return of
 * the same price to Reference::step, and compare the results after that trade. Both sides carry
 * smoothed state from one return to the next, so a skipped or reordered step would upset the later
 * comparisons as well.
 */
#include "core/processors/bipower.hpp"

#include "tests/processors_flow/trade.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace brackwater {
namespace {

using test::kBuy;
using test::trade;

constexpr std::uint64_t kT0 = 1'700'000'000'000'000;

// The processor's formulas, step by step, for a price path.
struct Reference {
    double rv = 0.0;
    double bv = 0.0;
    bool started = false;
    double prev_abs = 0.0;
    bool stats_seen = false;
    double mean = 0.0;
    double var = 0.0;

    double ratio = 0.0;
    double continuous = 0.0;
    double jump_vol = 0.0;
    double zscore = 0.0;
    bool detected = false;

    void step(double r) {
        const double a = 2.0 / 201.0;
        rv = started ? (1.0 - a) * rv + a * r * r : r * r;
        // Multiplies neighbouring absolute returns, so a lone jump is scaled down by the small
        // return beside it, while rv takes the jump squared. On the first return prev_abs is 0, so
        // bv starts at 0.
        bv = started ? (1.0 - a) * bv + a * std::abs(r) * prev_abs : std::abs(r) * prev_abs;
        started = true;
        // For independent normal returns the mean of that product is 2/pi of the variance; this
        // factor brings bv to the scale of rv.
        const double bvs = bv * (std::numbers::pi / 2.0);
        // bvs can exceed rv, and a negative jump would give NaN in the square root below.
        const double jump = std::max(rv - bvs, 0.0);
        ratio = rv > 1e-20 ? std::min(jump / rv, 1.0) : 0.0;
        // The scale multiplies the deviation, as the volatility factors do.
        continuous = std::sqrt(bvs) * 5612.0;
        jump_vol = std::sqrt(jump) * 5612.0;
        if (!stats_seen) {
            stats_seen = true;
            mean = ratio;
            zscore = 0.0;
        } else {
            const double d = ratio - mean;
            mean += a * d;
            // Uses d from before the mean moved, while the z-score below subtracts the moved mean,
            // so its numerator equals (1 - a) * d.
            var = (1.0 - a) * (var + a * d * d);
            zscore = std::sqrt(var) < 1e-10 ? 0.0 : (ratio - mean) / std::sqrt(var);
        }
        detected = ratio > 0.3 && zscore > 2.5;
        // Has to come last: the bv update above needs the previous return, not the current one.
        prev_abs = std::abs(r);
    }
};

void expect_matches(const BipowerProcessor& b, const Reference& ref, std::size_t i) {
    EXPECT_TRUE(test::close(b.bipower_jump_ratio, ref.ratio, 1e-10)) << i;
    EXPECT_TRUE(test::close(b.bipower_continuous_vol, ref.continuous, 1e-10)) << i;
    EXPECT_TRUE(test::close(b.bipower_jump_vol, ref.jump_vol, 1e-10)) << i;
    EXPECT_TRUE(test::close(b.bipower_jump_zscore, ref.zscore, 1e-9)) << i;
    EXPECT_EQ(b.bipower_jump_detected, ref.detected) << i;
}

TEST(Bipower, ConstantPricesHaveNoJump) {
    BipowerProcessor b;
    for (int i = 0; i < 10; ++i) {
        b.update(trade(kT0 + i, 250.0, 1.0, kBuy));
        EXPECT_EQ(b.bipower_jump_ratio, 0.0);
        EXPECT_EQ(b.bipower_continuous_vol, 0.0);
        EXPECT_EQ(b.bipower_jump_vol, 0.0);
        EXPECT_FALSE(b.bipower_jump_detected);
    }
}

TEST(Bipower, FirstReturnIsAllJumpButNotDetected) {
    // prev_abs_return starts 0: BV 0, so the jump is all of RV; the ratio's first z-score is 0.
    BipowerProcessor b;
    b.update(trade(kT0, 100.0, 1.0, kBuy));
    b.update(trade(kT0 + 1, 101.0, 1.0, kBuy));
    const double r = std::log(101.0 / 100.0);
    EXPECT_EQ(b.bipower_jump_ratio, 1.0);
    EXPECT_EQ(b.bipower_continuous_vol, 0.0);
    EXPECT_TRUE(test::close(b.bipower_jump_vol, std::abs(r) * 5612.0));
    EXPECT_EQ(b.bipower_jump_zscore, 0.0);
    EXPECT_FALSE(b.bipower_jump_detected);
    EXPECT_TRUE(test::close(b.prev_abs_return, std::abs(r)));
}

TEST(Bipower, JumpAfterCalmAlternationIsDetected) {
    // 400 alternating moves of 0.01 %, then one of 0.3 %: ratio and z-score both spike.
    std::vector<double> prices = {100.0};
    for (int i = 0; i < 400; ++i) {
        prices.push_back(i % 2 == 0 ? 100.01 : 100.0);
    }
    // A return near 0.003 after returns near 0.0001: rv grows about tenfold but bv only by about a
    // third, which lifts the ratio to roughly 0.8.
    prices.push_back(100.3);
    prices.push_back(100.31);
    prices.push_back(100.3);

    BipowerProcessor b;
    Reference ref;
    bool detected_any = false;
    for (std::size_t i = 0; i < prices.size(); ++i) {
        b.update(trade(kT0 + i, prices[i], 1.0, kBuy));
        if (i == 0) continue;
        ref.step(std::log(prices[i] / prices[i - 1]));
        expect_matches(b, ref, i);
        // There are 404 prices, so this covers indices 1 to 400, the calm stretch; only the last
        // three returns may flag.
        if (i < prices.size() - 3) {
            EXPECT_FALSE(b.bipower_jump_detected) << i;
        }
        detected_any = detected_any || b.bipower_jump_detected;
    }
    EXPECT_TRUE(detected_any);
}

TEST(Bipower, FollowsItsFormulasOverGrowingMoves) {
    // Ever-growing alternating moves keep the jump share above 0.3 for a while.
    BipowerProcessor b;
    Reference ref;
    double px = 100.0;
    double prev = px;
    b.update(trade(kT0, px, 1.0, kBuy));
    int high_ratio = 0;
    for (int i = 1; i < 60; ++i) {
        px = prev * (i % 2 ? 1.0 + 0.0001 * i : 1.0 - 0.0001 * i);
        b.update(trade(kT0 + i, px, 1.0, kBuy));
        ref.step(std::log(px / prev));
        expect_matches(b, ref, i);
        high_ratio += b.bipower_jump_ratio > 0.3;
        prev = px;
    }
    EXPECT_GT(high_ratio, 0);
}

}  // namespace
}  // namespace brackwater
