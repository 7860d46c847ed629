// What the evaluator does with the matcher's setup: the spread and volatility gates, the
// window after a trend change, and the published signal.

#include "core/engine/setups/setup_evaluator.hpp"
#include "tests/setups/evaluator_support.hpp"

#include <gtest/gtest.h>

namespace brackwater {
namespace {

using namespace testing_support;

// A reader may look at the signal before the first evaluation, so it must already hold neutral
// values.
TEST(EvaluatorSignal, InitialSignalHasNoSetup) {
    const SetupEvaluator evaluator{SetupConfig{}};
    const SetupSignal& signal = evaluator.signal();
    EXPECT_FALSE(signal.setup.has_value());
    EXPECT_EQ(signal.timestamp, 0u);
    EXPECT_EQ(signal.trend_filter, TrendFilter::Ranging);
    EXPECT_EQ(signal.direction, Direction::Flat);
}

TEST(EvaluatorSignal, PublishesTheSetupWithItsDirectionAndTime) {
    SetupEvaluator evaluator{SetupConfig{}};
    // The odd offset makes the time distinct from kStart, so a signal stamped with anything but
    // the input's own time fails.
    evaluator.evaluate(sweep_setup_inputs(Direction::Short, kStart + 7));
    const SetupSignal& signal = evaluator.signal();
    ASSERT_TRUE(signal.setup.has_value());
    EXPECT_EQ(signal.setup->pattern, SetupPattern::SweepReversal);
    EXPECT_EQ(signal.direction, Direction::Short);
    EXPECT_EQ(signal.timestamp, kStart + 7);

    // A setup does not persist into an evaluation whose state no longer matches.
    evaluator.evaluate(calm_inputs(kStart + kSecond));
    EXPECT_FALSE(evaluator.signal().setup.has_value());
    EXPECT_EQ(evaluator.signal().direction, Direction::Flat);
}

TEST(EvaluatorSpreadGate, WideSpreadBuildsNoSetupButStillPublishesTheState) {
    struct Case {
        double spread_bps;
        bool setup;
    };
    // The limit is inclusive under the default config: 5.0 still builds a setup and 5.01 does not.
    for (const Case c : {Case{4.9, true}, Case{5.0, true}, Case{5.01, false}, Case{12.0, false}}) {
        SetupEvaluator evaluator{SetupConfig{}};
        SetupInputs in = sweep_setup_inputs(Direction::Long);
        in.spread_bps = c.spread_bps;
        evaluator.evaluate(in);
        const SetupSignal& signal = evaluator.signal();
        EXPECT_EQ(signal.setup.has_value(), c.setup) << c.spread_bps;
        EXPECT_EQ(signal.direction, c.setup ? Direction::Long : Direction::Flat) << c.spread_bps;
        // The state is checked in every case, including the refused ones: the gate withholds the
        // setup but must not stop the oversold and sweep readings, or the spread itself, from
        // being published.
        EXPECT_EQ(signal.state.rsi_state, RsiState::Oversold);
        EXPECT_TRUE(signal.state.sweep_state.is_active());
        EXPECT_EQ(signal.state.spread_bps, c.spread_bps);
    }
}

// The gate looks at the setup's confidence as well as the regime. The same sweep is kept in low
// and medium volatility and dropped in high, while a medium-confidence divergence passes even in
// high.
TEST(EvaluatorVolatilityGate, HighVolatilityDropsOnlyStandardSetups) {
    struct Case {
        const char* name;
        SetupInputs inputs;
        VolRegime regime;
        bool kept;
    };
    const Case cases[] = {
        {"standard in high", sweep_setup_inputs(Direction::Long), VolRegime::High, false},
        {"standard in medium", sweep_setup_inputs(Direction::Long), VolRegime::Medium, true},
        {"standard in low", sweep_setup_inputs(Direction::Long), VolRegime::Low, true},
        {"medium in high", medium_divergence_inputs(), VolRegime::High, true},
    };
    // Copied by value because the regime is written into the inputs, and the table is const.
    for (Case c : cases) {
        SetupEvaluator evaluator{SetupConfig{}};
        c.inputs.vol_regime = c.regime;
        evaluator.evaluate(c.inputs);
        EXPECT_EQ(evaluator.signal().setup.has_value(), c.kept) << c.name;
    }
    // Confirms that the divergence inputs really yield Medium confidence, which the last row of
    // the table takes for granted.
    SetupEvaluator evaluator{SetupConfig{}};
    evaluator.evaluate(medium_divergence_inputs());
    ASSERT_TRUE(evaluator.signal().setup.has_value());
    EXPECT_EQ(evaluator.signal().setup->confidence, Confidence::Medium);
}

// Puts the evaluator in an up trend at kStart (price 100) and returns it.
SetupEvaluator up_trend() {
    // Hourly flow of 0.6 with velocity 0.2 is enough to enter the up trend in a single evaluation.
    // The check is an EXPECT because an ASSERT returns without a value, which does not compile in
    // a function that returns one.
    SetupEvaluator evaluator{SetupConfig{}};
    SetupInputs in = calm_inputs(kStart);
    in.flow_imb_1h = 0.6;
    in.velocity = 0.2;
    evaluator.evaluate(in);
    EXPECT_EQ(evaluator.signal().trend_filter, TrendFilter::StructuralUp);
    return evaluator;
}

TEST(EvaluatorPostTrendWindow, AfterAnUpTrendEndsShortsWaitSixtySeconds) {
    // A 100 bps retracement 31 s in ends the trend; the sweep short is then dropped while the
    // sweep long is kept.
    for (Direction direction : {Direction::Short, Direction::Long}) {
        // A fresh evaluator for each direction, so that both start from the same trend and the
        // same time of change.
        SetupEvaluator evaluator = up_trend();
        // The price falls from 100 to 99, which is 1% or 100 bps. The trend ends in this
        // evaluation, so the window starts at 31 s and already applies to the setup found here.
        SetupInputs in = sweep_setup_inputs(direction, kStart + 31 * kSecond, 99.0);
        evaluator.evaluate(in);
        ASSERT_EQ(evaluator.signal().trend_filter, TrendFilter::Ranging);
        EXPECT_EQ(evaluator.signal().setup.has_value(), direction == Direction::Long);

        // 59 s after the change still inside the window; 60 s after it, free.
        evaluator.evaluate(sweep_setup_inputs(direction, kStart + 90 * kSecond, 99.0));
        EXPECT_EQ(evaluator.signal().setup.has_value(), direction == Direction::Long);
        // 91 - 31 = 60 s, so the window's end is exclusive. The evaluations in between stay in
        // Ranging and must not restart it, or the short would still be dropped here.
        evaluator.evaluate(sweep_setup_inputs(direction, kStart + 91 * kSecond, 99.0));
        ASSERT_EQ(evaluator.signal().trend_filter, TrendFilter::Ranging);
        EXPECT_TRUE(evaluator.signal().setup.has_value()) << display_name(direction);
    }
}

// A flip differs from a trend that merely ends: the short agrees with the new down trend and is
// dropped all the same.
TEST(EvaluatorPostTrendWindow, AfterAFlipFromUpToDownEverySetupIsDropped) {
    SetupEvaluator evaluator = up_trend();
    SetupInputs in = sweep_setup_inputs(Direction::Short, kStart + 31 * kSecond);
    in.flow_imb_1h = 0.0;
    evaluator.evaluate(in);
    ASSERT_EQ(evaluator.signal().trend_filter, TrendFilter::StructuralDown);
    EXPECT_FALSE(evaluator.signal().setup.has_value());

    // 61 s after the flip. Apart from the time the inputs are unchanged, so the setup appears
    // because the window has run out and not because the market looks different.
    in.now = kStart + 92 * kSecond;
    evaluator.evaluate(in);
    ASSERT_EQ(evaluator.signal().trend_filter, TrendFilter::StructuralDown);
    ASSERT_TRUE(evaluator.signal().setup.has_value());
    EXPECT_EQ(evaluator.signal().direction, Direction::Short);
}

// The window follows the end or the flip of a trend. Going from Ranging to StructuralUp starts
// none, so a long found in the same evaluation is kept.
TEST(EvaluatorPostTrendWindow, EnteringATrendFromRangingDropsNothing) {
    SetupEvaluator evaluator{SetupConfig{}};
    SetupInputs in = sweep_setup_inputs(Direction::Long);
    in.flow_imb_1h = 0.6;
    in.velocity = 0.2;
    evaluator.evaluate(in);
    ASSERT_EQ(evaluator.signal().trend_filter, TrendFilter::StructuralUp);
    EXPECT_TRUE(evaluator.signal().setup.has_value());
}

TEST(EvaluatorPostTrendWindow, TheMatcherSeesTheTrendOfThisEvaluation) {
    // The short sweep matches, but the trend entered in this same evaluation refuses shorts.
    SetupEvaluator evaluator{SetupConfig{}};
    SetupInputs in = sweep_setup_inputs(Direction::Short);
    in.flow_imb_1h = 0.6;
    in.velocity = 0.2;
    // The trend must be updated before the matcher runs. Matched against the earlier Ranging
    // state, this short would be published, as it is in PublishesTheSetupWithItsDirectionAndTime.
    // The post-trend window cannot be the cause, since entering a trend from Ranging starts none.
    evaluator.evaluate(in);
    EXPECT_EQ(evaluator.signal().trend_filter, TrendFilter::StructuralUp);
    EXPECT_FALSE(evaluator.signal().setup.has_value());
}

}  // namespace
}  // namespace brackwater
