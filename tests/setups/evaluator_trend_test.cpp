// The structural trend filter: dwell, flow and velocity entries and exits, retracement from
// the tracked extreme, and the structural path over a full price history.

#include "core/engine/setups/setup_evaluator.hpp"
#include "tests/setups/evaluator_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brackwater {
namespace {

using namespace testing_support;

SetupInputs trend_inputs(std::uint64_t now, double price, double flow_1h, double velocity) {
    SetupInputs in = calm_inputs(now, price);
    in.flow_imb_1h = flow_1h;
    in.velocity = velocity;
    return in;
}

TrendFilter evaluate(SetupEvaluator& evaluator, const SetupInputs& in) {
    evaluator.evaluate(in);
    return evaluator.signal().trend_filter;
}

struct TrendStep {
    std::uint64_t at_secs;  // after kStart
    double price;
    double flow_1h;
    double velocity;
    TrendFilter expected;
};

struct TrendCase {
    const char* name;
    std::vector<TrendStep> steps;
};

class TrendFilterTest : public testing::TestWithParam<TrendCase> {};

TEST_P(TrendFilterTest, FollowsTheStateMachine) {
    SetupEvaluator evaluator{SetupConfig{}};
    const auto& steps = GetParam().steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const TrendStep& s = steps[i];
        EXPECT_EQ(evaluate(evaluator, trend_inputs(kStart + s.at_secs * kSecond, s.price, s.flow_1h, s.velocity)),
                  s.expected)
            << "step " << i;
    }
}

constexpr auto Up = TrendFilter::StructuralUp;
constexpr auto Down = TrendFilter::StructuralDown;
constexpr auto Ranging = TrendFilter::Ranging;

const std::vector<TrendCase> kTransitions = {
        // The first evaluation takes the inputs as the smoothed values and may enter at once.
        TrendCase{"first_evaluation_enters_up", {{0, 100.0, 0.6, 0.2, Up}}},
        TrendCase{"first_evaluation_enters_down", {{0, 100.0, 0.4, -0.2, Down}}},
        TrendCase{"flow_without_velocity_stays_ranging", {{0, 100.0, 0.6, 0.1, Ranging}}},
        // 200 bps retracement inside the 30 s dwell is ignored; at 30 s exactly it ends the trend.
        TrendCase{"dwell_blocks_even_a_large_retracement",
                  {{0, 100.0, 0.6, 0.2, Up}, {29, 98.0, 0.6, 0.2, Up}, {30, 98.0, 0.6, 0.2, Ranging}}},
        // The extreme follows new highs: 1 % above the entry, then 98 bps below the new high.
        TrendCase{"retracement_is_measured_from_the_tracked_high",
                  {{0, 100.0, 0.6, 0.2, Up}, {40, 102.0, 0.6, 0.2, Up}, {50, 101.0, 0.6, 0.2, Ranging}}},
        TrendCase{"retracement_below_the_limit_keeps_the_trend",
                  {{0, 100.0, 0.6, 0.2, Up}, {40, 102.0, 0.6, 0.2, Up}, {50, 101.3, 0.6, 0.2, Up}}},
        TrendCase{"down_retracement_from_the_tracked_low",
                  {{0, 100.0, 0.4, -0.2, Down}, {40, 98.0, 0.4, -0.2, Down}, {50, 98.9, 0.4, -0.2, Ranging}}},
        // Smoothed flow 0.6 -> 0.419 after 31 s of zero flow: below 0.44 flips straight to down.
        TrendCase{"up_flips_down_when_the_flow_collapses",
                  {{0, 100.0, 0.6, 0.2, Up}, {31, 100.0, 0.0, 0.2, Down}}},
        // Velocity turning hard negative with the flow still above 0.44 ends in ranging.
        TrendCase{"up_ends_in_ranging_on_velocity",
                  {{0, 100.0, 0.6, 0.2, Up}, {31, 100.0, 0.6, -5.0, Ranging}}},
        TrendCase{"down_flips_up_when_the_flow_surges",
                  {{0, 100.0, 0.4, -0.2, Down}, {31, 100.0, 1.0, -0.2, Up}}},
        TrendCase{"down_ends_in_ranging_on_velocity",
                  {{0, 100.0, 0.4, -0.2, Down}, {31, 100.0, 0.4, 5.0, Ranging}}},
        // A change back to ranging restarts the dwell.
        TrendCase{"each_change_restarts_the_dwell",
                  {{0, 100.0, 0.6, 0.2, Up},
                   {31, 100.0, 0.6, -5.0, Ranging},
                   {40, 100.0, 1.0, 50.0, Ranging},
                   {62, 100.0, 1.0, 50.0, Up}}},
};

INSTANTIATE_TEST_SUITE_P(Transitions, TrendFilterTest, testing::ValuesIn(kTransitions),
                         [](const testing::TestParamInfo<TrendCase>& info) { return std::string(info.param.name); });

// The smoothing decays with 0.693 rather than ln 2: one half-life later the old value keeps a
// weight of 0.5000736, which here leaves the smoothed flow just under 0.56 (with ln 2 it would
// be just over).
TEST(TrendFilterSmoothing, DecaysWithTheFixedConstant) {
    SetupEvaluator evaluator{SetupConfig{}};
    ASSERT_EQ(evaluate(evaluator, trend_inputs(kStart, 100.0, 0.5, 0.0)), Ranging);
    EXPECT_EQ(evaluate(evaluator, trend_inputs(kStart + 60 * kSecond, 100.0, 0.5 + 0.120009, 50.0)), Ranging);

    SetupEvaluator control{SetupConfig{}};
    ASSERT_EQ(evaluate(control, trend_inputs(kStart, 100.0, 0.5, 0.0)), Ranging);
    EXPECT_EQ(evaluate(control, trend_inputs(kStart + 60 * kSecond, 100.0, 0.5 + 0.1201, 50.0)), Up);
}

class StructuralTrendTest : public testing::Test {
protected:
    static constexpr std::uint64_t kLen = 4000;

    StructuralTrendTest() : evaluator_(config()) {}

    static SetupConfig config() {
        SetupConfig c;
        c.price_history_len = kLen;
        return c;
    }

    // One evaluation a second with balanced smoothed flow and no velocity, so only the
    // structural test can move the filter. Returns the trend after each.
    std::vector<TrendFilter> feed(const std::vector<double>& prices) {
        std::vector<TrendFilter> trends;
        trends.reserve(prices.size());
        for (double price : prices) {
            trends.push_back(evaluate(evaluator_, trend_inputs(kStart + n_++ * kSecond, price, 0.5, 0.0)));
        }
        return trends;
    }

    static std::vector<double> ramp(double from, double to, std::size_t count) {
        std::vector<double> prices(count);
        for (std::size_t i = 0; i < count; ++i) {
            prices[i] = from + (to - from) * static_cast<double>(i) / static_cast<double>(count - 1);
        }
        return prices;
    }

    SetupEvaluator evaluator_;
    std::uint64_t n_ = 0;
};

TEST_F(StructuralTrendTest, RisingHistoryEntersUpOnlyOnceTheHistoryIsFull) {
    const auto trends = feed(ramp(100.0, 100.5, kLen));  // 50 bps over the history
    EXPECT_EQ(trends[kLen - 2], Ranging);
    EXPECT_EQ(trends[kLen - 1], Up);
}

TEST_F(StructuralTrendTest, FallingHistoryEntersDown) {
    const auto trends = feed(ramp(100.0, 99.5, kLen));
    EXPECT_EQ(trends[kLen - 2], Ranging);
    EXPECT_EQ(trends[kLen - 1], Down);
}

TEST_F(StructuralTrendTest, MoveBelowFortyBpsIsNotATrend) {
    const auto trends = feed(ramp(100.0, 100.3, kLen + 10));
    EXPECT_EQ(trends.back(), Ranging);
}

TEST_F(StructuralTrendTest, PriceBelowTheOneHourOldPriceBlocksTheUpTrend) {
    // 3,600 evaluations back the price was 101; now 100.5: up 50 bps overall, down recently.
    std::vector<double> prices(kLen, 101.0);
    for (std::size_t i = 0; i < 400; ++i) prices[i] = 100.0;
    for (std::size_t i = 3000; i < kLen; ++i) prices[i] = 100.5;
    const auto trends = feed(prices);
    EXPECT_EQ(trends.back(), Ranging);
}

TEST_F(StructuralTrendTest, OnlyTheLastLenPricesCount) {
    // Ten early prices at 101 keep the move over the history negative until the last of them
    // has been dropped; the rise of 45 bps from 100 then counts.
    std::vector<double> prices(10, 101.0);
    const auto rising = ramp(100.0, 100.45, kLen);
    prices.insert(prices.end(), rising.begin(), rising.end());
    const auto trends = feed(prices);
    EXPECT_EQ(trends[kLen + 8], Ranging);
    EXPECT_EQ(trends[kLen + 9], Up);
}

TEST(TrendFilterStructural, DefaultHistoryNeverEntersBeforeFourteenThousandFourHundredPrices) {
    SetupEvaluator evaluator{SetupConfig{}};
    TrendFilter trend = Ranging;
    for (std::uint64_t i = 0; i < 14'399; ++i) {
        trend = evaluate(evaluator, trend_inputs(kStart + i * kSecond, 100.0 + 0.0001 * static_cast<double>(i), 0.5, 0.0));
        if (trend != Ranging) break;
    }
    EXPECT_EQ(trend, Ranging);
    EXPECT_EQ(evaluate(evaluator, trend_inputs(kStart + 14'399 * kSecond, 101.44, 0.5, 0.0)), Up);
}

}  // namespace
}  // namespace brackwater
