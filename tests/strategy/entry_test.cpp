// The entry decision: its gates in order, the sizing and the queued intent.

#include "platform/log/capture.hpp"
#include "tests/strategy/entry_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brackwater {
namespace {

using namespace testing_support;

using EntryTest = EntryFixture;

// Drives entry decisions through the fixture, whose market, signal, equity and velocity fields
// feed each evaluate_entry call. A decision needs a signal that has lasted five seconds, so tests
// usually decide twice, the first call starting the clock and the second reaching the later gates.
// An accepted decision moves the state from NoPosition to Entering and queues one Enter intent; a
// refused one leaves both untouched. Tests that loop over cases replace the strategy each round,
// because the clock, state and cooldown live in it.
TEST_F(EntryTest, SizesFromEquityLeverageAndFees) {
    decide_after_persistence();
    const auto intents = strategy_.take_intents();
    ASSERT_EQ(intents.size(), 1u);
    const auto* enter = std::get_if<OrderIntent::Enter>(&intents[0].value);
    ASSERT_NE(enter, nullptr);

    // (1000 × 0.98 − 0.5) / (1/10 + 0.000432)
    const PositionParams& p = enter->params;
    EXPECT_NEAR(p.notional, 9752.86761191652, 1e-9);
    EXPECT_NEAR(p.size_btc, 97.5286761191652, 1e-11);
    EXPECT_NEAR(p.leverage_used, 9.75286761191652, 1e-12);
    EXPECT_NEAR(p.stop_distance_bps, 100.0, 1e-9);
    EXPECT_NEAR(p.entry_fee, 4.213238808347937, 1e-12);
    EXPECT_EQ(p.exit_fee_taker, p.entry_fee);
    EXPECT_NEAR(p.exit_fee_maker, 1.4044129361159787, 1e-12);
    EXPECT_NEAR(p.stop_loss_amount, 97.5286761191652, 1e-9);
    EXPECT_NEAR(p.total_loss_on_stop, 105.95515373586107, 1e-9);
    EXPECT_NEAR(p.breakeven_bps, 8.64, 1e-9);

    EXPECT_EQ(enter->direction, Direction::Long);
    EXPECT_EQ(enter->price, 100.01);  // the best ask, while the size uses the last trade
    EXPECT_EQ(enter->size, p.notional / 100.0);
    EXPECT_EQ(enter->stop_price, 99.0);
    EXPECT_EQ(enter->signal_snapshot,
              (SignalSnapshot{Direction::Long, SetupPattern::SweepReversal, Confidence::Standard}));
    EXPECT_EQ(enter->order_type, OrderType::MarketIoc);

    const auto* entering = strategy_.state().get<PositionState::Entering>();
    ASSERT_NE(entering, nullptr);
    EXPECT_EQ(*entering, (PositionState::Entering{p, 100.01, enter->size, 99.0, kStart + 5 * kSecond,
                                                  enter->signal_snapshot, Direction::Long}));
}

TEST_F(EntryTest, ShortAsksAtTheBestBidWithTheStopAbove) {
    // The signal is swapped before the first decision, so the persistence clock starts on Short.
    signal_ = signal_with(Direction::Short);
    decide_after_persistence();
    const auto intents = strategy_.take_intents();
    ASSERT_EQ(intents.size(), 1u);
    const auto& enter = std::get<OrderIntent::Enter>(intents[0].value);
    EXPECT_EQ(enter.direction, Direction::Short);
    EXPECT_EQ(enter.price, 99.99);
    // The stop is 1% from the last trade of 100.0, not from the 99.99 bid, which would give
    // 100.9899.
    EXPECT_EQ(enter.stop_price, 101.0);
}

TEST_F(EntryTest, TrendAgreeingStopComesFromTheTrendStop) {
    signal_ = signal_with(Direction::Long, TrendFilter::StructuralUp);
    decide_after_persistence();
    const auto* entering = strategy_.state().get<PositionState::Entering>();
    ASSERT_NE(entering, nullptr);
    // With the trend the stop is wider: 220 bps below 100 is 97.8, against 99.0 in a ranging
    // market.
    EXPECT_NEAR(entering->stop_price, 97.8, 1e-9);
    EXPECT_NEAR(entering->params.stop_distance_bps, 220.0, 1e-9);
}

TEST_F(EntryTest, SignalMustPersistFiveSeconds) {
    decide(kStart);
    // 4.9 seconds is just too short; the next call, at exactly 5.0, passes, so the bound is
    // inclusive.
    decide(kStart + 4'900'000);
    EXPECT_FALSE(entered());
    decide(kStart + 5'000'000);
    EXPECT_TRUE(entered());
}

TEST_F(EntryTest, DirectionChangeRestartsThePersistenceClock) {
    decide(kStart);
    signal_ = signal_with(Direction::Short);
    decide(kStart + 4 * kSecond);
    // Eight seconds have passed since the first signal but only four since it turned Short, so the
    // entry must still wait.
    decide(kStart + 8 * kSecond);
    EXPECT_FALSE(entered());
    decide(kStart + 9 * kSecond);
    EXPECT_TRUE(entered());
    // The clock holds the time of the turn, and later decisions in the same direction do not move
    // it.
    EXPECT_EQ(strategy_.signal_since(), kStart + 4 * kSecond);
}

TEST_F(EntryTest, PriceVelocityGate) {
    // The limit applies to the size of the velocity whatever its sign, and 0.4 itself still
    // passes.
    for (const auto& [velocity, passes] : std::vector<std::pair<double, bool>>{
             {0.4, true}, {-0.4, true}, {0.41, false}, {-0.41, false}}) {
        Strategy fresh{leverage_10()};
        // A fresh strategy each round keeps an earlier entry from blocking the next case, since
        // entries start only from NoPosition.
        strategy_ = fresh;
        velocity_ = velocity;
        decide_after_persistence();
        EXPECT_EQ(entered(), passes) << velocity;
    }
}

TEST_F(EntryTest, TrendGateRefusesSetupsAgainstTheTrend) {
    struct Case {
        Direction direction;
        TrendFilter trend;
        bool passes;
    };
    // Setups against a structural trend are refused, those along it pass, and a ranging market
    // lets the Short through.
    for (const Case c : {Case{Direction::Short, TrendFilter::StructuralUp, false},
                         Case{Direction::Long, TrendFilter::StructuralDown, false},
                         Case{Direction::Long, TrendFilter::StructuralUp, true},
                         Case{Direction::Short, TrendFilter::StructuralDown, true},
                         Case{Direction::Short, TrendFilter::Ranging, true}}) {
        strategy_ = Strategy{leverage_10()};
        signal_ = signal_with(c.direction, c.trend);
        decide_after_persistence();
        EXPECT_EQ(entered(), c.passes) << display_name(c.direction) << " " << display_name(c.trend);
    }
}

TEST_F(EntryTest, CooldownsAfterAnExit) {
    struct Case {
        Direction direction;
        std::uint64_t after_exit;
        bool passes;
    };
    // After a Long exit the same direction waits 30 seconds and the opposite one 120. Each bound
    // is tried one second early and exactly on time.
    const std::vector<Case> cases = {
        {Direction::Long, 29 * kSecond, false},
        {Direction::Long, 30 * kSecond, true},
        {Direction::Short, 30 * kSecond, false},
        {Direction::Short, 119 * kSecond, false},
        {Direction::Short, 120 * kSecond, true},
    };
    const std::uint64_t exit_at = kStart + 10 * kSecond;
    for (const Case& c : cases) {
        strategy_ = Strategy{leverage_10()};
        signal_ = signal_with(c.direction);
        decide(kStart);  // the signal has persisted long before the decision
        // The adopted long replaces the state directly and leaves the signal clock running, so
        // only the cooldown can refuse the next decision.
        close_a_long_at(exit_at);
        decide(exit_at + c.after_exit);
        EXPECT_EQ(entered(), c.passes) << display_name(c.direction) << " " << c.after_exit;
    }
}

TEST_F(EntryTest, NotionalBelowTheExchangeMinimumIsRejectedEveryTime) {
    StrategyConfig leverage_1 = leverage_10();
    leverage_1.leverage = 1.0;
    strategy_ = Strategy{leverage_1};
    equity_ = 10.3;  // notional 9.594 / 1.000432 ≈ 9.59
    platform::log::Capture capture;
    decide_after_persistence();
    // Three decisions give two warnings: the first stops at the persistence gate, while those at 5
    // and 6 seconds each reach the minimum check and log again.
    decide(kStart + 6 * kSecond);

    EXPECT_TRUE(strategy_.state().is<PositionState::NoPosition>());
    EXPECT_TRUE(strategy_.intents().empty());
    const auto warnings = capture.with_message("entry rejected: notional below exchange minimum");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].level, platform::log::Level::Warn);
    EXPECT_EQ(warnings[0].target, "brackwater::strategy::strategy");
    EXPECT_EQ(warnings[0].field("notional"), "9.59");
    EXPECT_EQ(warnings[0].field("equity"), "10.30");
    // The size is the rejected notional over the last trade: 9.58986 / 100 = 0.095899.
    EXPECT_EQ(warnings[0].field("size_btc"), "0.095899");
    EXPECT_EQ(warnings[0].field("min"), "10.0");
}

TEST_F(EntryTest, ZeroEquityIsRejected) {
    equity_ = 0.0;
    platform::log::Capture capture;
    decide_after_persistence();
    EXPECT_FALSE(entered());
    const auto warnings = capture.with_message("entry rejected: notional below exchange minimum");
    ASSERT_EQ(warnings.size(), 1u);
    // The sizing formula would go negative here, (0 − 0.5) / 0.100432 ≈ −4.98, yet the log reports
    // 0.00.
    EXPECT_EQ(warnings[0].field("notional"), "0.00");
}

// Before the first best bid and offer both quotes are 0; an order there would ask price 0.
TEST_F(EntryTest, NoEntryWithoutAQuoteOnTheChosenSide) {
    // The second case has a bid but no ask. A Long buys at the ask, so the bid alone must not let
    // it through.
    for (const SpreadState spread : {SpreadState{}, SpreadState{0.0, 99.99, 0.0, 0.0}}) {
        strategy_ = Strategy{leverage_10()};
        spread_ = spread;
        decide_after_persistence();
        EXPECT_TRUE(strategy_.state().is<PositionState::NoPosition>());
        EXPECT_TRUE(strategy_.intents().empty());
    }
    spread_ = SpreadState{2.0, 99.99, 100.01, 100.0};
    // The signal has been tracked since kStart despite the missing quote, so the entry follows at
    // once without another five-second wait.
    decide(kStart + 6 * kSecond);
    EXPECT_TRUE(entered());
}

TEST_F(EntryTest, OnlyFromNoPositionAndOnlyWithASetup) {
    decide_after_persistence();
    ASSERT_TRUE(entered());
    // Draining the first Enter lets the check below see only what the second decision queues.
    strategy_.take_intents();
    decide(kStart + 6 * kSecond);
    EXPECT_TRUE(strategy_.intents().empty());

    strategy_ = Strategy{leverage_10()};
    // Without a setup a Flat signal never enters, however long it lasts.
    signal_.setup.reset();
    signal_.direction = Direction::Flat;
    decide_after_persistence();
    EXPECT_FALSE(entered());
}

TEST_F(EntryTest, SignalTrackingRunsInEveryState) {
    strategy_.adopt_position(PositionState::Open{long_at_100()});
    decide(kStart);
    EXPECT_EQ(strategy_.last_signal_direction(), Direction::Long);
    EXPECT_EQ(strategy_.signal_since(), kStart);
    // A default signal is Flat, which counts as a change of direction and restarts the clock even
    // while a position is open.
    signal_ = SetupSignal{};
    decide(kStart + kSecond);
    EXPECT_EQ(strategy_.last_signal_direction(), Direction::Flat);
    EXPECT_EQ(strategy_.signal_since(), kStart + kSecond);
    EXPECT_TRUE(strategy_.state().is<PositionState::Open>());
}

}  // namespace
}  // namespace brackwater
