// The pattern matcher's conditions, amplifiers, tags, confidence and order, and the state score.

#include "core/engine/setups/setup_patterns.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace brackwater {
namespace {

// Checks build_setup() and score_setup_state() directly on hand-filled SignalState values, without
// an evaluator. The builder functions return states that match one pattern in one direction, by
// value, so a test can change its own copy freely. Tests then either compare the whole resulting
// setup, including its tag string, or break one condition at a time and expect the pattern to
// disappear. Where a state satisfies several patterns, the one tried first is returned, so a
// change to a builder can alter which pattern other tests see. The trend filter is passed
// separately and is Ranging unless the test is about the trend.
constexpr CdmState cdm(CdmKind kind, Direction direction) { return {kind, direction}; }

// A selling exhaustion against an absorbing bid, with three amplifiers (cdm, vpin, horizons).
SignalState exhaustion_long() {
    // Fields not set here keep their defaults, and the match depends on them: the 5-minute flow,
    // for example, has to start between the 0.2 and 0.8 limits that the long and short variants
    // check.
    SignalState s;
    s.book_state = BookState::Accumulating;
    s.flow_state = FlowState::Selling;
    s.rsi_state = RsiState::Oversold;
    s.cdm_state = cdm(CdmKind::Recovery, Direction::Long);
    s.vpin_state = VpinState::InformedBuying;
    s.vpin_directional_raw = 0.35;
    // The third amplifier, and the one that reaches the minimum: with cdm and vpin alone this
    // pattern is not returned.
    s.flow_horizon_diverging = true;
    return s;
}

// Mirror of the long state: sides are swapped and signed values negated.
SignalState exhaustion_short() {
    SignalState s;
    s.book_state = BookState::Distributing;
    s.flow_state = FlowState::Buying;
    s.rsi_state = RsiState::Overbought;
    // A divergence here and a recovery in the long state, so between them both kinds are seen to
    // count as confirming.
    s.cdm_state = cdm(CdmKind::Divergence, Direction::Short);
    s.vpin_state = VpinState::InformedSelling;
    s.vpin_directional_raw = -0.35;
    s.flow_horizon_diverging = true;
    return s;
}

// The values sit a little inside their limits, 0.45 against a minimum flow of 0.4 and 0.35 against
// a minimum momentum of 0.3, so that a test can push one of them across without disturbing the
// others.
SignalState smart_money_long() {
    SignalState s;
    s.flow_state = FlowState::Balanced;
    s.flow_imb_30s_raw = 0.45;
    s.cdm_momentum_raw = 0.35;
    s.rsi_state = RsiState::Oversold;
    s.book_state = BookState::LeanBid;
    s.smart_money_state = SmartMoneyState::Buying;
    s.cdm_state = cdm(CdmKind::Momentum, Direction::Long);
    s.smart_retail_diverging = true;
    return s;
}

// The limits are mirrored: 0.55 stays under the maximum flow of 0.6, and -0.35 is past -0.3. The
// cdm kind is Recovery where the long state has Momentum, since this pattern accepts either as
// long as the direction agrees.
SignalState smart_money_short() {
    SignalState s;
    s.flow_state = FlowState::Balanced;
    s.flow_imb_30s_raw = 0.55;
    s.cdm_momentum_raw = -0.35;
    s.rsi_state = RsiState::Overbought;
    s.book_state = BookState::LeanAsk;
    s.smart_money_state = SmartMoneyState::Selling;
    s.cdm_state = cdm(CdmKind::Recovery, Direction::Short);
    s.smart_retail_diverging = true;
    return s;
}

// Just the sweep and the RSI are set. The pattern's other conditions are mostly vetoes by opposing
// signals, and the default state raises none of them.
SignalState sweep_long() {
    SignalState s;
    s.sweep_state = SweepState::active(Direction::Long, 0.6);
    s.rsi_state = RsiState::Oversold;
    return s;
}

SignalState sweep_short() {
    SignalState s;
    s.sweep_state = SweepState::active(Direction::Short, 0.6);
    s.rsi_state = RsiState::Overbought;
    return s;
}

// A bullish cumulative-delta divergence with no amplifier.
SignalState divergence_long() {
    // The two momentum fields play different parts: the z-score of -1.6 shows that the move is
    // large enough, while the raw value of 0.1 shows that momentum is now rising. Their signs
    // therefore need not agree.
    SignalState s;
    s.cdm_state = cdm(CdmKind::Divergence, Direction::Long);
    s.rsi_state = RsiState::Oversold;
    s.flow_state = FlowState::Selling;
    s.cdm_momentum_zscore = -1.6;
    s.cdm_momentum_raw = 0.1;
    return s;
}

// Here the raw momentum has to be falling, hence -0.1 beside a z-score of 1.6.
SignalState divergence_short() {
    SignalState s;
    s.cdm_state = cdm(CdmKind::Divergence, Direction::Short);
    s.rsi_state = RsiState::Overbought;
    s.flow_state = FlowState::Buying;
    s.cdm_momentum_zscore = 1.6;
    s.cdm_momentum_raw = -0.1;
    return s;
}

// Tags are one comma-joined string, so a comparison also fixes their order and not just which of
// them are present.
struct Expected {
    SetupPattern pattern;
    Direction direction;
    Confidence confidence;
    int amplifiers;
    std::string tags;
};

// The ASSERT stops before an empty optional is dereferenced. It returns from this helper only, so
// a loop in the calling test goes on to its next case.
void expect_setup(const std::optional<Setup>& setup, const Expected& e) {
    ASSERT_TRUE(setup.has_value());
    EXPECT_EQ(setup->pattern, e.pattern);
    EXPECT_EQ(setup->direction, e.direction);
    EXPECT_EQ(setup->confidence, e.confidence);
    EXPECT_EQ(setup->amplifiers, e.amplifiers);
    EXPECT_EQ(setup->tags, e.tags);
}

// Also establishes that each builder really matches its pattern, which the tests that break single
// conditions depend on.
TEST(BuildSetup, EachPatternInBothDirections) {
    struct Case {
        const char* name;
        SignalState state;
        Expected expected;
    };
    // The exhaustion tags list the three basic conditions first and the amplifiers after them.
    // Tags name the side and not the exact state: the short smart money case has a cdm recovery,
    // yet its tag is cdm_short.
    const Case cases[] = {
        {"exhaustion long", exhaustion_long(),
         {SetupPattern::ExhaustionReversal, Direction::Long, Confidence::High, 3,
          "flow_selling,book_absorbing,rsi_oversold,cdm_confirming,vpin_informed_buying,flow_horizon_diverging"}},
        {"exhaustion short", exhaustion_short(),
         {SetupPattern::ExhaustionReversal, Direction::Short, Confidence::High, 3,
          "flow_buying,book_distributing,rsi_overbought,cdm_confirming,vpin_informed_selling,"
          "flow_horizon_diverging"}},
        {"smart money long", smart_money_long(),
         {SetupPattern::SmartMoneyDivergence, Direction::Long, Confidence::Standard, 0,
          "smart_money_buying,diverging,cdm_long,book_long,rsi_oversold"}},
        {"smart money short", smart_money_short(),
         {SetupPattern::SmartMoneyDivergence, Direction::Short, Confidence::Standard, 0,
          "smart_money_selling,diverging,cdm_short,book_short,rsi_overbought"}},
        {"sweep long", sweep_long(),
         {SetupPattern::SweepReversal, Direction::Long, Confidence::Standard, 0, "sweep_active_long,confirmed"}},
        {"sweep short", sweep_short(),
         {SetupPattern::SweepReversal, Direction::Short, Confidence::Standard, 0, "sweep_active_short,confirmed"}},
        {"divergence long", divergence_long(),
         {SetupPattern::CdmDivergenceReversal, Direction::Long, Confidence::Standard, 0,
          "cdm_divergence_long,flow_selling,rsi_oversold"}},
        {"divergence short", divergence_short(),
         {SetupPattern::CdmDivergenceReversal, Direction::Short, Confidence::Standard, 0,
          "cdm_divergence_short,flow_buying,rsi_overbought"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A ranging trend rules out neither direction, so one call can serve long and short cases
        // alike.
        expect_setup(build_setup(c.state, TrendFilter::Ranging), c.expected);
    }
}

// The same four patterns are checked per side. An empty result against the trend means more than
// the intended variant being skipped: no other pattern may step in for that state either.
TEST(BuildSetup, TrendSkipsTheVariantsAgainstIt) {
    for (const auto& state : {exhaustion_long(), sweep_long(), divergence_long(), smart_money_long()}) {
        EXPECT_FALSE(build_setup(state, TrendFilter::StructuralDown).has_value());
        EXPECT_TRUE(build_setup(state, TrendFilter::StructuralUp).has_value());
    }
    for (const auto& state : {exhaustion_short(), sweep_short(), divergence_short(), smart_money_short()}) {
        EXPECT_FALSE(build_setup(state, TrendFilter::StructuralUp).has_value());
        EXPECT_TRUE(build_setup(state, TrendFilter::StructuralDown).has_value());
    }
}

using Mutation = std::function<void(SignalState&)>;

// One named change that should break a single condition of a matching state.
struct Violation {
    const char* name;
    Mutation apply;
};

// Applies each change to a new copy of the base, so changes do not add up. A different pattern may
// still match the changed state, which is why the check compares the pattern instead of asking for
// an empty result. The base has to match the pattern before the change; otherwise the expectation
// would hold without testing anything.
void expect_each_violation_fails(const SignalState& base, const std::vector<Violation>& violations,
                                 SetupPattern pattern) {
    for (const Violation& v : violations) {
        SignalState s = base;
        v.apply(s);
        const auto setup = build_setup(s, TrendFilter::Ranging);
        EXPECT_FALSE(setup.has_value() && setup->pattern == pattern) << v.name;
    }
}

// The numeric rows step 0.01 past their limits, such as 0.19 against 0.2. The RSI row works
// because the AMRO state is neutral by default; an oversold AMRO would stand in for the RSI. Plain
// Selling by smart money is already enough to block this pattern, whereas the sweep test uses
// StrongSelling for its veto.
TEST(BuildSetup, ExhaustionLongConditions) {
    expect_each_violation_fails(
        exhaustion_long(),
        {
            {"lean bid without book velocity", [](SignalState& s) { s.book_state = BookState::LeanBid; }},
            {"balanced flow", [](SignalState& s) { s.flow_state = FlowState::Balanced; }},
            {"neutral rsi and amro", [](SignalState& s) { s.rsi_state = RsiState::Neutral; }},
            {"5-minute flow below 0.2", [](SignalState& s) { s.flow_imb_5m_raw = 0.19; }},
            {"informed selling", [](SignalState& s) { s.vpin_state = VpinState::InformedSelling; }},
            {"directional vpin below -0.25", [](SignalState& s) { s.vpin_directional_raw = -0.26; }},
            {"bearish divergence",
             [](SignalState& s) { s.cdm_state = cdm(CdmKind::Divergence, Direction::Short); }},
            {"smart money selling", [](SignalState& s) { s.smart_money_state = SmartMoneyState::Selling; }},
        },
        SetupPattern::ExhaustionReversal);

    // Counterpart of the first row above: the same lean bid is accepted once the book velocity is
    // active, so the velocity makes up for the weaker book state.
    SignalState with_velocity = exhaustion_long();
    with_velocity.book_state = BookState::LeanBid;
    with_velocity.obi_velocity_active = true;
    EXPECT_TRUE(build_setup(with_velocity, TrendFilter::Ranging).has_value());
}

// The limits mirror the long side around 0.5 for flow and around 0 for vpin: 0.2 becomes 0.8, and
// -0.25 becomes 0.25.
TEST(BuildSetup, ExhaustionShortConditions) {
    expect_each_violation_fails(
        exhaustion_short(),
        {
            {"lean ask without book velocity", [](SignalState& s) { s.book_state = BookState::LeanAsk; }},
            {"balanced flow", [](SignalState& s) { s.flow_state = FlowState::Balanced; }},
            {"neutral rsi and amro", [](SignalState& s) { s.rsi_state = RsiState::Neutral; }},
            {"5-minute flow above 0.8", [](SignalState& s) { s.flow_imb_5m_raw = 0.81; }},
            {"informed buying", [](SignalState& s) { s.vpin_state = VpinState::InformedBuying; }},
            {"directional vpin above 0.25", [](SignalState& s) { s.vpin_directional_raw = 0.26; }},
            {"bullish divergence", [](SignalState& s) { s.cdm_state = cdm(CdmKind::Divergence, Direction::Long); }},
            {"smart money buying", [](SignalState& s) { s.smart_money_state = SmartMoneyState::Buying; }},
        },
        SetupPattern::ExhaustionReversal);
}

// The builder brings cdm, vpin and horizon divergence; AMRO and smart money make five. Confidence
// is High at three already, so the extra two show up in the count and the tags. Tags follow a
// fixed order and not the order in which the fields were set: amro_oversold lands between cdm and
// vpin.
TEST(BuildSetup, ExhaustionLongWithAllFiveAmplifiers) {
    SignalState s = exhaustion_long();
    s.amro_state = AmroState::Oversold;
    s.smart_money_state = SmartMoneyState::StrongBuying;
    expect_setup(build_setup(s, TrendFilter::Ranging),
                 {SetupPattern::ExhaustionReversal, Direction::Long, Confidence::High, 5,
                  "flow_selling,book_absorbing,rsi_oversold,cdm_confirming,amro_oversold,vpin_informed_buying,"
                  "smart_money_buying,flow_horizon_diverging"});
}

// Guards against counting the oscillator twice. It is either the substitute that meets the
// oversold condition or an amplifier on top of an oversold RSI, but not both at once.
TEST(BuildSetup, AmroCountsOnlyWhenTheRsiMetTheCondition) {
    // Two amplifiers of its own (cdm, vpin) and an oversold oscillator.
    SignalState base = exhaustion_long();
    // Removes one amplifier and lets AMRO replace it: cdm, vpin and AMRO still make three.
    base.flow_horizon_diverging = false;
    base.amro_state = AmroState::Oversold;
    expect_setup(build_setup(base, TrendFilter::Ranging),
                 {SetupPattern::ExhaustionReversal, Direction::Long, Confidence::High, 3,
                  "flow_selling,book_absorbing,rsi_oversold,cdm_confirming,amro_oversold,vpin_informed_buying"});

    // RSI neutral: the oscillator stands in for it and adds no amplifier, so only two remain.
    SignalState two_left = base;
    // AMRO now serves as the condition, so the count falls to cdm and vpin, one short of the
    // minimum, and no later pattern matches either.
    two_left.rsi_state = RsiState::Neutral;
    EXPECT_FALSE(build_setup(two_left, TrendFilter::Ranging).has_value());

    // Smart money brings the count back to three. The tags still say rsi_oversold although the RSI
    // is neutral, because that tag stands for the condition being met by either oscillator;
    // amro_oversold is absent since it was not counted.
    SignalState three_left = two_left;
    three_left.smart_money_state = SmartMoneyState::Buying;
    expect_setup(build_setup(three_left, TrendFilter::Ranging),
                 {SetupPattern::ExhaustionReversal, Direction::Long, Confidence::High, 3,
                  "flow_selling,book_absorbing,rsi_oversold,cdm_confirming,vpin_informed_buying,smart_money_buying"});

    // Here the RSI is overbought itself, so AMRO adds to the builder's three amplifiers and makes
    // four.
    SignalState short_side = exhaustion_short();
    short_side.amro_state = AmroState::Overbought;
    expect_setup(build_setup(short_side, TrendFilter::Ranging),
                 {SetupPattern::ExhaustionReversal, Direction::Short, Confidence::High, 4,
                  "flow_buying,book_distributing,rsi_overbought,cdm_confirming,amro_overbought,"
                  "vpin_informed_selling,flow_horizon_diverging"});
}

// Each state in this test satisfies two patterns at once, and the result shows which of them is
// tried first.
TEST(BuildSetup, OrderOfPatterns) {
    // Exhaustion is tried before the sweep.
    SignalState both = exhaustion_long();
    // The exhaustion state already has the oversold RSI and supporting book that a long sweep
    // accepts, so adding an active sweep is enough to make both match.
    both.sweep_state = SweepState::active(Direction::Long, 0.6);
    both.book_state = BookState::Accumulating;
    EXPECT_EQ(build_setup(both, TrendFilter::Ranging)->pattern, SetupPattern::ExhaustionReversal);

    // With only two amplifiers the exhaustion fails and the sweep is returned instead.
    SignalState two_amplifiers = both;
    // Leaves cdm and vpin. Failing the amplifier minimum does not end the search; the matcher
    // moves on to the later patterns.
    two_amplifiers.flow_horizon_diverging = false;
    const auto setup = build_setup(two_amplifiers, TrendFilter::Ranging);
    ASSERT_TRUE(setup.has_value());
    EXPECT_EQ(setup->pattern, SetupPattern::SweepReversal);
    EXPECT_EQ(setup->direction, Direction::Long);

    // Smart money divergence comes before the sweep; sweep before the cdm divergence.
    SignalState smart_and_sweep = smart_money_long();
    smart_and_sweep.sweep_state = SweepState::active(Direction::Long, 0.6);
    EXPECT_EQ(build_setup(smart_and_sweep, TrendFilter::Ranging)->pattern, SetupPattern::SmartMoneyDivergence);
    // The bullish divergence agrees with the long sweep and so does not veto it, which leaves both
    // patterns eligible.
    SignalState sweep_and_divergence = divergence_long();
    sweep_and_divergence.sweep_state = SweepState::active(Direction::Long, 0.6);
    sweep_and_divergence.cdm_state = cdm(CdmKind::Divergence, Direction::Long);
    EXPECT_EQ(build_setup(sweep_and_divergence, TrendFilter::Ranging)->pattern, SetupPattern::SweepReversal);
}

// This pattern has no amplifiers to fall back on: each row removes one requirement, and that alone
// must be enough to lose the match. The cdm is broken in two ways, by being neutral and by
// pointing the other way.
TEST(BuildSetup, SmartMoneyDivergenceConditions) {
    expect_each_violation_fails(
        smart_money_long(),
        {
            {"buying flow", [](SignalState& s) { s.flow_state = FlowState::Buying; }},
            {"30-second flow below 0.4", [](SignalState& s) { s.flow_imb_30s_raw = 0.39; }},
            {"momentum 0.29", [](SignalState& s) { s.cdm_momentum_raw = 0.29; }},
            {"rsi neutral", [](SignalState& s) { s.rsi_state = RsiState::Neutral; }},
            {"book balanced", [](SignalState& s) { s.book_state = BookState::Balanced; }},
            {"smart money neutral", [](SignalState& s) { s.smart_money_state = SmartMoneyState::Neutral; }},
            {"cdm neutral", [](SignalState& s) { s.cdm_state = CdmState::neutral(); }},
            {"cdm short", [](SignalState& s) { s.cdm_state = cdm(CdmKind::Momentum, Direction::Short); }},
            {"not diverging", [](SignalState& s) { s.smart_retail_diverging = false; }},
        },
        SetupPattern::SmartMoneyDivergence);
    // Both limits are inclusive: 0.3 and 0.4 pass exactly, while 0.29 and 0.39 fail in the rows
    // above.
    SignalState at_bound = smart_money_long();
    at_bound.cdm_momentum_raw = 0.3;
    at_bound.flow_imb_30s_raw = 0.4;
    EXPECT_EQ(build_setup(at_bound, TrendFilter::Ranging)->pattern, SetupPattern::SmartMoneyDivergence);

    // On the short side the flow limit turns into a maximum, so 0.61 fails against 0.6, and
    // momentum has to be at least 0.3 below zero.
    expect_each_violation_fails(
        smart_money_short(),
        {
            {"selling flow", [](SignalState& s) { s.flow_state = FlowState::Selling; }},
            {"30-second flow above 0.6", [](SignalState& s) { s.flow_imb_30s_raw = 0.61; }},
            {"momentum -0.29", [](SignalState& s) { s.cdm_momentum_raw = -0.29; }},
            {"book balanced", [](SignalState& s) { s.book_state = BookState::Balanced; }},
            {"smart money neutral", [](SignalState& s) { s.smart_money_state = SmartMoneyState::Neutral; }},
            {"cdm long", [](SignalState& s) { s.cdm_state = cdm(CdmKind::Recovery, Direction::Long); }},
        },
        SetupPattern::SmartMoneyDivergence);
}

// Mixes requirements, such as an active sweep with enough confidence and an oversold RSI, with
// vetoes by signals pointing the other way. In the short sweep row the RSI stays oversold, so the
// state fits neither direction. The 5-minute flow limit of 0.35 is stricter than the 0.2 used for
// exhaustion.
TEST(BuildSetup, SweepReversalConditions) {
    expect_each_violation_fails(
        sweep_long(),
        {
            {"confidence 0.49", [](SignalState& s) { s.sweep_state = SweepState::active(Direction::Long, 0.49); }},
            {"short sweep", [](SignalState& s) { s.sweep_state = SweepState::active(Direction::Short, 0.6); }},
            {"inactive", [](SignalState& s) { s.sweep_state = SweepState::inactive(); }},
            {"5-minute flow below 0.35", [](SignalState& s) { s.flow_imb_5m_raw = 0.34; }},
            {"informed selling", [](SignalState& s) { s.vpin_state = VpinState::InformedSelling; }},
            {"smart money strong selling",
             [](SignalState& s) { s.smart_money_state = SmartMoneyState::StrongSelling; }},
            {"heavy buying", [](SignalState& s) { s.flow_state = FlowState::HeavyBuying; }},
            {"rsi neutral", [](SignalState& s) { s.rsi_state = RsiState::Neutral; }},
            {"book leaning ask", [](SignalState& s) { s.book_state = BookState::LeanAsk; }},
            {"amro overbought", [](SignalState& s) { s.amro_state = AmroState::Overbought; }},
            {"bearish divergence",
             [](SignalState& s) { s.cdm_state = cdm(CdmKind::Divergence, Direction::Short); }},
        },
        SetupPattern::SweepReversal);
    // The confidence limit is inclusive: 0.5 is accepted where 0.49 is not.
    SignalState at_bound = sweep_long();
    at_bound.sweep_state = SweepState::active(Direction::Long, 0.5);
    EXPECT_TRUE(build_setup(at_bound, TrendFilter::Ranging).has_value());

    // The flow limit becomes a maximum of 0.65, and the vetoes come from buying signals instead.
    expect_each_violation_fails(
        sweep_short(),
        {
            {"confidence 0.49", [](SignalState& s) { s.sweep_state = SweepState::active(Direction::Short, 0.49); }},
            {"5-minute flow above 0.65", [](SignalState& s) { s.flow_imb_5m_raw = 0.66; }},
            {"informed buying", [](SignalState& s) { s.vpin_state = VpinState::InformedBuying; }},
            {"smart money strong buying",
             [](SignalState& s) { s.smart_money_state = SmartMoneyState::StrongBuying; }},
            {"heavy selling", [](SignalState& s) { s.flow_state = FlowState::HeavySelling; }},
            {"book leaning bid", [](SignalState& s) { s.book_state = BookState::LeanBid; }},
            {"amro oversold", [](SignalState& s) { s.amro_state = AmroState::Oversold; }},
            {"bullish divergence", [](SignalState& s) { s.cdm_state = cdm(CdmKind::Divergence, Direction::Long); }},
        },
        SetupPattern::SweepReversal);
}

// The kind of cdm state matters here: a recovery in the right direction is rejected, although it
// counts as confirming for exhaustion. The flow and vpin limits are the tightest of the patterns,
// with 0.44 failing against 0.45 and -0.06 against -0.05, so even a slight lean the wrong way
// blocks the setup.
TEST(BuildSetup, CdmDivergenceConditions) {
    expect_each_violation_fails(
        divergence_long(),
        {
            {"recovery instead of divergence",
             [](SignalState& s) { s.cdm_state = cdm(CdmKind::Recovery, Direction::Long); }},
            {"rsi neutral", [](SignalState& s) { s.rsi_state = RsiState::Neutral; }},
            {"flow balanced without book velocity", [](SignalState& s) { s.flow_state = FlowState::Balanced; }},
            {"momentum z-score 1.4", [](SignalState& s) { s.cdm_momentum_zscore = 1.4; }},
            {"falling momentum", [](SignalState& s) { s.cdm_momentum_raw = -0.01; }},
            {"book distributing", [](SignalState& s) { s.book_state = BookState::Distributing; }},
            {"5-minute flow below 0.45", [](SignalState& s) { s.flow_imb_5m_raw = 0.44; }},
            {"directional vpin below -0.05", [](SignalState& s) { s.vpin_directional_raw = -0.06; }},
            {"smart money selling", [](SignalState& s) { s.smart_money_state = SmartMoneyState::Selling; }},
            {"amro overbought", [](SignalState& s) { s.amro_state = AmroState::Overbought; }},
        },
        SetupPattern::CdmDivergenceReversal);
    // Mirrored limits: 0.56 fails against 0.55 and 0.06 against 0.05, and momentum that rises by
    // as little as 0.01 is rejected.
    expect_each_violation_fails(
        divergence_short(),
        {
            {"rsi neutral", [](SignalState& s) { s.rsi_state = RsiState::Neutral; }},
            {"rising momentum", [](SignalState& s) { s.cdm_momentum_raw = 0.01; }},
            {"book accumulating", [](SignalState& s) { s.book_state = BookState::Accumulating; }},
            {"5-minute flow above 0.55", [](SignalState& s) { s.flow_imb_5m_raw = 0.56; }},
            {"directional vpin above 0.05", [](SignalState& s) { s.vpin_directional_raw = 0.06; }},
            {"smart money buying", [](SignalState& s) { s.smart_money_state = SmartMoneyState::Buying; }},
            {"amro oversold", [](SignalState& s) { s.amro_state = AmroState::Oversold; }},
        },
        SetupPattern::CdmDivergenceReversal);
}

// Unlike exhaustion, this pattern is valid without amplifiers, and the count selects the
// confidence: none gives Standard, one or two give Medium, three or four give High.
TEST(BuildSetup, CdmDivergenceConfidenceFollowsItsAmplifiers) {
    struct Case {
        const char* name;
        Mutation apply;
        Confidence confidence;
        int amplifiers;
        std::string tags;
    };
    // Amplifier tags are appended after the three basic ones in the fixed order book, amro, vpin,
    // smart money, with absent ones left out.
    const std::vector<Case> cases = {
        {"none", [](SignalState&) {}, Confidence::Standard, 0, "cdm_divergence_long,flow_selling,rsi_oversold"},
        {"book only", [](SignalState& s) { s.book_state = BookState::LeanBid; }, Confidence::Medium, 1,
         "cdm_divergence_long,flow_selling,rsi_oversold,book_confirming"},
        {"two",
         [](SignalState& s) {
             s.amro_state = AmroState::Oversold;
             s.vpin_state = VpinState::InformedBuying;
         },
         Confidence::Medium, 2, "cdm_divergence_long,flow_selling,rsi_oversold,amro_oversold,vpin_informed_buying"},
        {"three",
         [](SignalState& s) {
             s.book_state = BookState::LeanBid;
             s.amro_state = AmroState::Oversold;
             s.smart_money_state = SmartMoneyState::Buying;
         },
         Confidence::High, 3, "cdm_divergence_long,flow_selling,rsi_oversold,book_confirming,amro_oversold,smart_money_buying"},
        {"four",
         [](SignalState& s) {
             // The book only leans, without velocity, on purpose. An accumulating book would
             // complete the exhaustion conditions, and with AMRO, vpin and smart money as its
             // three amplifiers that earlier pattern would be returned instead.
             s.book_state = BookState::LeanBid;
             s.amro_state = AmroState::Oversold;
             s.vpin_state = VpinState::InformedBuying;
             s.smart_money_state = SmartMoneyState::StrongBuying;
         },
         Confidence::High, 4,
         "cdm_divergence_long,flow_selling,rsi_oversold,book_confirming,amro_oversold,vpin_informed_buying,"
         "smart_money_buying"},
        // The book's velocity stands in for selling flow; the tag still says flow_selling.
        {"velocity instead of flow",
         [](SignalState& s) {
             // Velocity replaces the flow condition but is not an amplifier, so the count stays 0
             // and the confidence Standard.
             s.flow_state = FlowState::Balanced;
             s.obi_velocity_active = true;
         },
         Confidence::Standard, 0, "cdm_divergence_long,flow_selling,rsi_oversold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignalState s = divergence_long();
        c.apply(s);
        expect_setup(build_setup(s, TrendFilter::Ranging),
                     {SetupPattern::CdmDivergenceReversal, Direction::Long, c.confidence, c.amplifiers, c.tags});
    }

    SignalState short_side = divergence_short();
    // Leaning ask without book velocity: the book confirms, but no exhaustion short.
    short_side.book_state = BookState::LeanAsk;
    // With the leaning book these three make four amplifiers, the same total as the fullest long
    // case.
    short_side.amro_state = AmroState::Overbought;
    short_side.vpin_state = VpinState::InformedSelling;
    short_side.smart_money_state = SmartMoneyState::StrongSelling;
    expect_setup(build_setup(short_side, TrendFilter::Ranging),
                 {SetupPattern::CdmDivergenceReversal, Direction::Short, Confidence::High, 4,
                  "cdm_divergence_short,flow_buying,rsi_overbought,book_confirming,amro_overbought,"
                  "vpin_informed_selling,smart_money_selling"});
}

// The defaults must not form a setup by themselves, since the builders and their tests treat unset
// fields as neutral.
TEST(BuildSetup, NothingMatchesTheInitialState) {
    EXPECT_FALSE(build_setup(SignalState{}, TrendFilter::Ranging).has_value());
}

// Fixes the totals rather than the points of each component. The comparisons are exact, so a
// change to one component's weight shows up as a different sum.
TEST(ScoreSetupState, PointsPerComponent) {
    SignalState full_long;
    full_long.flow_state = FlowState::HeavySelling;
    full_long.book_state = BookState::Accumulating;
    full_long.rsi_state = RsiState::ExtremeOversold;
    full_long.cdm_state = cdm(CdmKind::Recovery, Direction::Long);
    full_long.smart_money_state = SmartMoneyState::Buying;
    EXPECT_EQ(score_setup_state(full_long, Direction::Long), 7.0);
    // Signals for the other side add nothing and subtract nothing, so a fully long state scores
    // 0.0 for Short and not a negative number. Flat has no side to agree with and also scores 0.0.
    EXPECT_EQ(score_setup_state(full_long, Direction::Short), 0.0);
    EXPECT_EQ(score_setup_state(full_long, Direction::Flat), 0.0);

    // The weaker flow, book and RSI states earn less than their heavy or extreme forms: together
    // with smart money they reach 3.5, half of the full score.
    SignalState mild_short;
    mild_short.flow_state = FlowState::Buying;
    mild_short.book_state = BookState::LeanAsk;
    mild_short.rsi_state = RsiState::Overbought;
    mild_short.cdm_state = cdm(CdmKind::Momentum, Direction::Short);  // momentum adds nothing
    mild_short.smart_money_state = SmartMoneyState::StrongSelling;
    EXPECT_EQ(score_setup_state(mild_short, Direction::Short), 3.5);

    // Uses a divergence where the full long state has a recovery; both reach 7.0, so the two kinds
    // are worth the same.
    SignalState full_short;
    full_short.flow_state = FlowState::HeavyBuying;
    full_short.book_state = BookState::Distributing;
    full_short.rsi_state = RsiState::ExtremeOverbought;
    full_short.cdm_state = cdm(CdmKind::Divergence, Direction::Short);
    full_short.smart_money_state = SmartMoneyState::Selling;
    EXPECT_EQ(score_setup_state(full_short, Direction::Short), 7.0);
    EXPECT_EQ(score_setup_state(full_short, Direction::Long), 0.0);
}

}  // namespace
}  // namespace brackwater
