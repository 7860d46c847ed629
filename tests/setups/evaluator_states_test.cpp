// The classified market state: latches, cumulative-delta reference rules and the other
// states and flags, driven through evaluate().

#include "core/engine/setups/setup_evaluator.hpp"
#include "tests/setups/evaluator_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

namespace brackwater {
namespace {

using namespace testing_support;

// Feeds SetupEvaluator hand-built inputs and compares the state it publishes through
// signal().state. Where a state depends on earlier evaluations, one evaluator is kept for a whole
// sequence of steps a second apart, so the order of the rows is part of the test. Where a single
// evaluation decides the result, each row gets a new evaluator, so nothing carries over between
// rows. Inputs start from calm_inputs() and override the fields under test, which keeps the other
// signals quiet.
struct FlowStep {
    double f30, f1, f5;
    FlowState expected;
};

// The 30-second flow drives the latch: 0.70 reads as Buying right after 0.75 but as Balanced after
// 0.67, so history alone decides between the two rows. Losing one of the longer horizons drops a
// heavy state to the plain one, not to Balanced, because the 30-second latch still holds. The row
// at 0.25 follows a Buying row, so a latch may also flip to the other side in a single evaluation.
TEST(EvaluatorFlowState, LatchesHoldUntilTheExitLevelAndHeavyNeedsAllHorizons) {
    const std::vector<FlowStep> steps = {
        {0.75, 0.5, 0.5, FlowState::Buying},
        {0.70, 0.5, 0.5, FlowState::Buying},  // latched above the 0.68 exit
        {0.67, 0.5, 0.5, FlowState::Balanced},
        {0.70, 0.5, 0.5, FlowState::Balanced},  // not re-entered below 0.72
        {0.85, 0.80, 0.65, FlowState::HeavyBuying},
        {0.85, 0.80, 0.60, FlowState::Buying},  // 5-minute flow must exceed 0.6
        {0.85, 0.70, 0.65, FlowState::Buying},  // 1-minute flow must exceed 0.72
        {0.25, 0.5, 0.5, FlowState::Selling},
        {0.30, 0.5, 0.5, FlowState::Selling},
        {0.33, 0.5, 0.5, FlowState::Balanced},
        {0.15, 0.20, 0.35, FlowState::HeavySelling},
        {0.15, 0.20, 0.40, FlowState::Selling},
    };
    // One evaluator for the whole table; a new one per row would lose the latch and make the
    // second row Balanced.
    SetupEvaluator evaluator{SetupConfig{}};
    std::uint64_t now = kStart;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SetupInputs in = calm_inputs(now += kSecond);
        in.flow_imb_30s = steps[i].f30;
        in.flow_imb_1m = steps[i].f1;
        in.flow_imb_5m = steps[i].f5;
        evaluator.evaluate(in);
        EXPECT_EQ(evaluator.signal().state.flow_state, steps[i].expected) << "step " << i;
    }
}

// The strong states enter past 0.5 in magnitude and hold until the flow is inside 0.3. That is why
// -0.4 is still StrongSelling after -0.6, while the larger -0.45 is plain Selling when it follows
// a neutral step. On leaving the latch, 0.25 is still past 0.2 and so lands on Buying before
// Neutral.
TEST(EvaluatorSmartMoneyState, StrongStatesLatchUntilInsideThirty) {
    const std::vector<std::pair<double, SmartMoneyState>> steps = {
        {0.6, SmartMoneyState::StrongBuying},  {0.4, SmartMoneyState::StrongBuying},
        {0.25, SmartMoneyState::Buying},       {0.1, SmartMoneyState::Neutral},
        {-0.6, SmartMoneyState::StrongSelling}, {-0.4, SmartMoneyState::StrongSelling},
        {-0.25, SmartMoneyState::Selling},     {-0.1, SmartMoneyState::Neutral},
        {-0.45, SmartMoneyState::Selling},     // below -0.2 but never past -0.5: not strong
    };
    SetupEvaluator evaluator{SetupConfig{}};
    std::uint64_t now = kStart;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SetupInputs in = calm_inputs(now += kSecond);
        in.wfi_smart_flow = steps[i].first;
        evaluator.evaluate(in);
        EXPECT_EQ(evaluator.signal().state.smart_money_state, steps[i].second) << "step " << i;
    }
}

// The bands mirror around zero, and the rows sit inside them rather than on their edges: the
// cutoffs lie between 0.05 and 0.2 and between 0.2 and 0.35.
TEST(EvaluatorBookState, ImbalanceBands) {
    const std::vector<std::pair<double, BookState>> cases = {
        {0.35, BookState::Accumulating}, {0.2, BookState::LeanBid},   {0.05, BookState::Balanced},
        {-0.05, BookState::Balanced},    {-0.2, BookState::LeanAsk}, {-0.35, BookState::Distributing},
    };
    for (const auto& [imbalance, expected] : cases) {
        SetupEvaluator evaluator{SetupConfig{}};
        SetupInputs in = calm_inputs();
        in.obi_weighted_imbalance = imbalance;
        evaluator.evaluate(in);
        EXPECT_EQ(evaluator.signal().state.book_state, expected) << imbalance;
    }
}

// One evaluation: z feeds cdm_normalized and m feeds cdm_momentum.
struct CdmInput {
    double z;
    double m;
    bool divergence;
    CdmState expected;
};

// Runs the steps through one evaluator, so the reference value left by a step is what the next
// step is judged against. Each call starts again from the initial reference of 0, which lets a
// test compare two independent histories by calling this twice.
void expect_cdm_sequence(const std::vector<CdmInput>& steps) {
    SetupEvaluator evaluator{SetupConfig{}};
    std::uint64_t now = kStart;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SetupInputs in = calm_inputs(now += kSecond);
        in.cdm_normalized = steps[i].z;
        in.cdm_momentum = steps[i].m;
        in.cdm_divergence = steps[i].divergence;
        evaluator.evaluate(in);
        EXPECT_EQ(evaluator.signal().state.cdm_state, steps[i].expected) << "step " << i;
    }
}

// Relies on a value-initialised CdmState being the neutral one.
constexpr CdmState kNeutral{};
constexpr CdmState cdm(CdmKind kind, Direction direction) { return {kind, direction}; }

// Each row is judged against the initial reference of 0, and the largest jump, 1.2, stays within
// the 1.5 flip limit. A divergence points against the sign of z: 0.6 gives Short and -0.6 gives
// Long. With z at 0.4 the flag is set but too weak, so the momentum of 0.5 decides instead.
TEST(EvaluatorCdmState, ClassificationFromTheInitialReference) {
    const std::vector<CdmInput> cases = {
        {-1.2, 0.5, false, cdm(CdmKind::Recovery, Direction::Long)},
        {1.2, -0.5, false, cdm(CdmKind::Recovery, Direction::Short)},
        {0.3, 0.5, false, cdm(CdmKind::Momentum, Direction::Long)},
        {0.3, -0.5, false, cdm(CdmKind::Momentum, Direction::Short)},
        {0.6, 0.0, true, cdm(CdmKind::Divergence, Direction::Short)},
        {-0.6, 0.0, true, cdm(CdmKind::Divergence, Direction::Long)},
        {0.4, 0.5, true, cdm(CdmKind::Momentum, Direction::Long)},  // too small for a divergence
        {0.3, 0.2, false, kNeutral},
    };
    for (const CdmInput& c : cases) {
        // The helper labels a failure with its step number, which is 0 for each of these one-step
        // sequences, so the trace has to name the inputs.
        SCOPED_TRACE(testing::Message() << "z=" << c.z << " m=" << c.m << " d=" << c.divergence);
        expect_cdm_sequence({c});
    }
}

TEST(EvaluatorCdmState, LargeSignFlipWithoutDivergenceIsNeutralAndKeepsTheReference) {
    expect_cdm_sequence({
        {-0.8, 0.5, false, cdm(CdmKind::Momentum, Direction::Long)},  // reference -0.8
        {1.0, 0.5, false, kNeutral},                                  // flip by 1.8
        {-0.2, 0.5, false, cdm(CdmKind::Momentum, Direction::Long)},  // same sign as -0.8
    });
}

// The second step shows that a rejected flip leaves the reference alone: had it moved to -1.8,
// then -1.7 would have the same sign and would not count as a flip.
TEST(EvaluatorCdmState, ZeroReferenceCountsAsPositive) {
    expect_cdm_sequence({
        {-1.8, 0.9, false, kNeutral},
        {-1.7, -0.9, false, kNeutral},  // still a flip of more than 1.5 against 0
        {-1.2, 0.5, false, cdm(CdmKind::Recovery, Direction::Long)},  // a flip of 1.2 is accepted
    });
}

// The divergence is accepted although -1.8 is more than 1.5 away from the initial 0. The last step
// depends on the reference having moved: against 0, a z of 0.5 with momentum 0.5 would be Long
// momentum.
TEST(EvaluatorCdmState, DivergenceMovesTheReferenceEvenAcrossALargeFlip) {
    expect_cdm_sequence({
        {-1.8, 0.0, true, cdm(CdmKind::Divergence, Direction::Long)},  // reference -1.8
        {-1.7, 0.1, false, kNeutral},  // neutral without divergence: reference stays -1.8
        {0.5, 0.5, false, kNeutral},   // a flip of 2.3 from -1.8
    });
}

TEST(EvaluatorCdmState, NeutralWithDivergenceFlagStillMovesTheReference) {
    expect_cdm_sequence({
        {-0.3, 0.1, true, kNeutral},  // below the divergence minimum; reference -0.3
        {1.4, 0.5, false, kNeutral},  // a flip of 1.7 from -0.3 (from 0 it would be momentum)
    });
    // Control run: the first step differs from the sequence above just in its divergence flag.
    // With the reference still at 0, a z of 1.4 has the same sign and is classified normally.
    expect_cdm_sequence({
        {-0.3, 0.1, false, kNeutral},  // reference stays 0
        {1.4, 0.5, false, cdm(CdmKind::Momentum, Direction::Long)},
    });
}

TEST(EvaluatorStateCopies, OscillatorVpinSweepAndFlags) {
    struct Case {
        const char* name;
        std::function<void(SetupInputs&)> set;
        std::function<void(const SignalState&)> check;
    };
    // Rows that set one field rely on calm_inputs() for the rest. For the vwap rows that means a
    // price of 100.0: less 99.5 it gives 0.5, while a daily vwap of 0.0 gives a distance of 0.0
    // and not 100.0.
    const std::vector<Case> cases = {
        {"amro overbought above its upper threshold", [](SetupInputs& in) { in.amro_value = 71.0; },
         [](const SignalState& s) { EXPECT_EQ(s.amro_state, AmroState::Overbought); }},
        {"amro oversold below its lower threshold", [](SetupInputs& in) { in.amro_value = 29.0; },
         [](const SignalState& s) { EXPECT_EQ(s.amro_state, AmroState::Oversold); }},
        {"vpin informed buying", [](SetupInputs& in) { in.vpin_directional = 0.35; },
         [](const SignalState& s) {
             EXPECT_EQ(s.vpin_state, VpinState::InformedBuying);
             EXPECT_EQ(s.vpin_directional_raw, 0.35);
         }},
        {"vpin informed selling", [](SetupInputs& in) { in.vpin_directional = -0.35; },
         [](const SignalState& s) { EXPECT_EQ(s.vpin_state, VpinState::InformedSelling); }},
        {"vpin inside the band", [](SetupInputs& in) { in.vpin_directional = 0.25; },
         [](const SignalState& s) { EXPECT_EQ(s.vpin_state, VpinState::Neutral); }},
        {"tradeable directed sweep is active",
         [](SetupInputs& in) {
             in.sweep_active = in.sweep_tradeable = true;
             in.sweep_direction = Direction::Short;
             in.sweep_confidence = 0.8;
         },
         [](const SignalState& s) { EXPECT_EQ(s.sweep_state, SweepState::active(Direction::Short, 0.8)); }},
        {"untradeable sweep is inactive",
         [](SetupInputs& in) {
             // sweep_tradeable is left alone, so an active sweep with a direction is not enough by
             // itself.
             in.sweep_active = true;
             in.sweep_direction = Direction::Long;
         },
         [](const SignalState& s) { EXPECT_FALSE(s.sweep_state.is_active()); }},
        {"flat sweep is inactive",
         [](SetupInputs& in) {
             // Both flags are set here, which leaves the flat direction as the reason for the
             // inactive state.
             in.sweep_active = in.sweep_tradeable = true;
             in.sweep_direction = Direction::Flat;
         },
         [](const SignalState& s) { EXPECT_FALSE(s.sweep_state.is_active()); }},
        {"vwap distance only once the daily vwap exists", [](SetupInputs& in) { in.vwap_daily = 0.0; },
         [](const SignalState& s) { EXPECT_EQ(s.price_vs_daily_vwap, 0.0); }},
        {"vwap distance in price units", [](SetupInputs& in) { in.vwap_daily = 99.5; },
         [](const SignalState& s) { EXPECT_DOUBLE_EQ(s.price_vs_daily_vwap, 0.5); }},
        {"flags past their thresholds",
         [](SetupInputs& in) {
             // The negative values check that magnitude is what counts for velocity, size-count
             // divergence and smart flow.
             in.obi_velocity = -0.008;
             in.obi_size_count_div = -0.4;
             in.wfi_whale_rate = 0.2;
             in.wfi_smart_flow = -0.25;
             in.smart_retail_divergence = 0.45;
         },
         [](const SignalState& s) {
             EXPECT_TRUE(s.obi_velocity_active);
             EXPECT_TRUE(s.obi_size_count_extreme);
             EXPECT_TRUE(s.smart_whale_active);
             EXPECT_TRUE(s.smart_retail_diverging);
         }},
        {"flags inside their thresholds",
         [](SetupInputs& in) {
             // The whale rate is the same 0.2 as in the row above; the smart flow dropping from
             // 0.25 to 0.15 in magnitude is what clears smart_whale_active.
             in.obi_velocity = 0.006;
             in.obi_size_count_div = 0.3;
             in.wfi_whale_rate = 0.2;
             in.wfi_smart_flow = 0.15;  // whale rate alone is not enough
             in.smart_retail_divergence = -0.35;
         },
         [](const SignalState& s) {
             EXPECT_FALSE(s.obi_velocity_active);
             EXPECT_FALSE(s.obi_size_count_extreme);
             EXPECT_FALSE(s.smart_whale_active);
             EXPECT_FALSE(s.smart_retail_diverging);
         }},
        {"raw copies",
         [](SetupInputs& in) {
             in.cdm_momentum = 0.2;
             in.cdm_momentum_zscore = -1.7;
             in.flow_imb_5m = 0.58;
             in.flow_imb_30s = 0.61;
             in.spread_bps = 2.5;
             in.amro_divergence = true;
             in.vol_regime = VolRegime::Low;
         },
         [](const SignalState& s) {
             // Exact comparison is intended: these fields must pass through without smoothing or
             // rounding.
             EXPECT_EQ(s.cdm_momentum_raw, 0.2);
             EXPECT_EQ(s.cdm_momentum_zscore, -1.7);
             EXPECT_EQ(s.flow_imb_5m_raw, 0.58);
             EXPECT_EQ(s.flow_imb_30s_raw, 0.61);
             EXPECT_EQ(s.spread_bps, 2.5);
             EXPECT_TRUE(s.amro_divergence);
             EXPECT_EQ(s.vol_regime, VolRegime::Low);
         }},
        {"rsi state and composites",
         [](SetupInputs& in) {
             in.rsi14_1m = 20.0;
             in.rsi14_5m = 30.0;
             in.rsi14_15m = 40.0;
             in.rsi14_30m = 34.0;
         },
         [](const SignalState& s) {
             EXPECT_EQ(s.rsi_state, RsiState::ExtremeOversold);
             EXPECT_EQ(s.rsi_composite_long, 5);
             EXPECT_EQ(s.rsi_composite_short, 0);
             EXPECT_EQ(s.rsi_composite_side, 5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new evaluator per case keeps latches and the cdm reference of one case out of the
        // next.
        SetupEvaluator evaluator{SetupConfig{}};
        SetupInputs in = calm_inputs();
        c.set(in);
        evaluator.evaluate(in);
        c.check(evaluator.signal().state);
    }
}

// Both horizons are measured from 0.5. The pair 0.65 and 0.35 lies 0.15 away on opposite sides and
// diverges; 0.65 and 0.55 share a side; 0.65 and 0.45 fail because the second is just 0.05 away.
TEST(EvaluatorStateCopies, FlowHorizonDivergenceNeedsOppositeSidesBothPastATenth) {
    const std::vector<std::tuple<double, double, bool>> cases = {
        {0.65, 0.35, true}, {0.35, 0.70, true}, {0.65, 0.55, false},
        {0.65, 0.45, false}, {0.55, 0.30, false},
    };
    for (const auto& [f30, f5, expected] : cases) {
        SetupEvaluator evaluator{SetupConfig{}};
        SetupInputs in = calm_inputs();
        in.flow_imb_30s = f30;
        in.flow_imb_5m = f5;
        evaluator.evaluate(in);
        EXPECT_EQ(evaluator.signal().state.flow_horizon_diverging, expected) << f30 << " " << f5;
    }
}

}  // namespace
}  // namespace brackwater
