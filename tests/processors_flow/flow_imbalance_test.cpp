/*
 * Checks the buy share of traded volume over five horizons, where older volume fades exponentially
 * by each horizon's half-life. The tests send timed trades to FlowImbalanceProcessor, gather its
 * five outputs through outputs(), and compare them with buy / (buy + sell + 1e-10) computed from
 * separately decayed volumes. Timestamps are in microseconds, half-lives in seconds.
 */
#include "core/processors/flow_imbalance.hpp"

#include "tests/processors_flow/trade.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace brackwater {
namespace {

using test::kBuy;
using test::kSell;
using test::trade;

constexpr std::uint64_t kT0 = 1'700'000'000'000'000;
// Same order as the array from outputs(); the tests pair the two by index.
constexpr std::array<double, 5> kHalfLivesSecs = {30.0, 60.0, 300.0, 900.0, 3'600.0};

std::array<double, 5> outputs(const FlowImbalanceProcessor& f) {
    return {f.flow_imb_30s, f.flow_imb_1m, f.flow_imb_5m, f.flow_imb_15m, f.flow_imb_1h};
}

TEST(FlowImbalance, StartsBalanced) {
    const FlowImbalanceProcessor f;
    for (const double out : outputs(f)) {
        EXPECT_EQ(out, 0.5);
    }
}

TEST(FlowImbalance, SingleTradeOwnsEveryHorizon) {
    struct Case {
        TradeSide side;
        double expected;
    };
    // The small constant in the denominator keeps a lone buy just below 1, while a lone sell has a
    // zero numerator and gives exactly 0.
    const Case cases[] = {{kBuy, 2.5 / (2.5 + 1e-10)}, {kSell, 0.0}};
    for (const auto& c : cases) {
        FlowImbalanceProcessor f;
        f.update(trade(kT0, 100.0, 2.5, c.side));
        for (const double out : outputs(f)) {
            EXPECT_DOUBLE_EQ(out, c.expected);
        }
    }
}

TEST(FlowImbalance, EarlierVolumeDecaysByHalfLife) {
    // Buy 1, then sell 1 thirty seconds later: the buy counts exp(-0.693 x 30 / half-life).
    FlowImbalanceProcessor f;
    f.update(trade(kT0, 100.0, 1.0, kBuy));
    // At the 30 s horizon the buy has faded to 0.50007, giving 0.50007 / 1.50007 = 0.3334; at one
    // hour it still counts 0.994, giving about 0.499.
    f.update(trade(kT0 + 30'000'000, 100.0, 1.0, kSell));
    const auto out = outputs(f);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double buy = std::exp(-0.693 * 30.0 / kHalfLivesSecs[i]);
        EXPECT_TRUE(test::close(out[i], buy / (1.0 + buy + 1e-10))) << i << " " << out[i];
    }
    EXPECT_NEAR(f.flow_imb_30s, 0.3334, 1e-4);
}

TEST(FlowImbalance, DecayCompoundsOverSeveralTrades) {
    struct Step {
        // Time since the previous step, applied before this step's trade is added.
        std::uint64_t dt_us;
        double size;
        TradeSide side;
    };
    const Step steps[] = {
        {0, 2.0, kBuy}, {10'000'000, 1.0, kSell}, {5'000'000, 0.5, kBuy}, {45'000'000, 3.0, kSell},
    };
    FlowImbalanceProcessor f;
    std::array<double, 5> buy{};
    std::array<double, 5> sell{};
    std::uint64_t t = kT0;
    for (const auto& step : steps) {
        t += step.dt_us;
        f.update(trade(t, 100.0, step.size, step.side));
        for (std::size_t i = 0; i < 5; ++i) {
            // Both sides fade first, so the new trade enters at full size. At the 30 s horizon the
            // four steps end with buy 0.677 and sell 3.315, a share of about 0.170.
            const double decay = std::exp(-0.693 * (static_cast<double>(step.dt_us) / 1e6) / kHalfLivesSecs[i]);
            buy[i] *= decay;
            sell[i] *= decay;
            (step.side == kBuy ? buy[i] : sell[i]) += step.size;
        }
    }
    const auto out = outputs(f);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(test::close(out[i], buy[i] / (sell[i] + buy[i] + 1e-10), 1e-11)) << i;
    }
}

TEST(FlowImbalance, TimeGoingBackwardsDoesNotWipeVolume) {
    // A wrapped difference would decay both volumes to nothing.
    FlowImbalanceProcessor f;
    f.update(trade(kT0, 100.0, 1.0, kBuy));
    // The time is unsigned, so subtracting the later time from this one would wrap to a huge gap.
    // No decay is expected instead: 1 bought out of 2 in total.
    f.update(trade(kT0 - 5'000'000, 100.0, 1.0, kSell));
    for (const double out : outputs(f)) {
        EXPECT_DOUBLE_EQ(out, 1.0 / (2.0 + 1e-10));
    }
    f.update(trade(kT0 - 5'000'000, 100.0, 2.0, kBuy));  // same time: no decay
    for (const double out : outputs(f)) {
        EXPECT_DOUBLE_EQ(out, 3.0 / (4.0 + 1e-10));
    }
}

}  // namespace
}  // namespace brackwater
