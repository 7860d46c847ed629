// Timeouts of a pending decision or exit, start-up adoption and reconciliation with the
// exchange's position.

#include "platform/log/capture.hpp"
#include "tests/strategy/entry_support.hpp"

#include <gtest/gtest.h>

namespace brackwater {
namespace {

using namespace testing_support;
using platform::log::Level;

using TimeoutTest = EntryFixture;

// The limit is measured from the time of the decision, and the reset drops the pending entry
// without queuing an intent. The intents are taken first so that the later check for an empty
// queue is meaningful.
TEST_F(TimeoutTest, StuckEntryIsResetAfterSixtySeconds) {
    decide_after_persistence();
    strategy_.take_intents();
    const std::uint64_t started = kStart + 5 * kSecond;
    platform::log::Capture capture;

    // Timestamps are unsigned, so a plain subtraction here would wrap to a huge elapsed time and
    // reset the entry at once.
    strategy_.check_timeouts(started - kSecond);  // clock behind the decision: 0 elapsed
    // One microsecond short of the limit, so the entry must survive.
    strategy_.check_timeouts(started + 59'999'999);
    EXPECT_TRUE(entered());
    strategy_.check_timeouts(started + 60 * kSecond + 500'000);
    EXPECT_TRUE(strategy_.state().is<PositionState::NoPosition>());
    EXPECT_TRUE(strategy_.intents().empty());
    const auto errors = capture.with_message("strategy stuck in Entering for >60s, force-resetting to NoPosition");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, Level::Error);
    EXPECT_EQ(errors[0].field("elapsed_secs"), "60");

    // The next qualifying setup repeats the cycle.
    decide(started + 61 * kSecond);
    EXPECT_TRUE(entered());
}

// Unlike a stuck entry, a stuck exit still has a position behind it, so the timeout returns to
// Open with that position unchanged. The limit is inclusive: 59.999999 s does nothing and exactly
// 60 s reverts.
TEST_F(TimeoutTest, StuckExitRevertsToTheKeptPosition) {
    strategy_.adopt_position(PositionState::Open{long_at_100()});
    strategy_.begin_exit(ExitReason::StopLoss{}, kStart);
    strategy_.take_intents();
    platform::log::Capture capture;

    strategy_.check_timeouts(kStart + 59'999'999);
    EXPECT_TRUE(strategy_.state().is<PositionState::Exiting>());
    strategy_.check_timeouts(kStart + 60 * kSecond);
    ASSERT_TRUE(strategy_.state().is<PositionState::Open>());
    EXPECT_EQ(strategy_.state().get<PositionState::Open>()->position, long_at_100());
    EXPECT_TRUE(strategy_.intents().empty());
    const auto errors = capture.with_message("strategy stuck in Exiting for >60s, reverting to Open");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].field("elapsed_secs"), "60");
    EXPECT_EQ(errors[0].field("pending.reason"), "StopLoss");
}

// Only the pending states have a time limit. Long idle and open periods must pass without a state
// change or a log record.
TEST_F(TimeoutTest, NothingToTimeOutWhenOpenOrIdle) {
    platform::log::Capture capture;
    strategy_.check_timeouts(kStart + 1000 * kSecond);
    strategy_.adopt_position(PositionState::Open{long_at_100()});
    strategy_.check_timeouts(kStart + 2000 * kSecond);
    EXPECT_TRUE(strategy_.state().is<PositionState::Open>());
    EXPECT_TRUE(capture.records().empty());
}

// Adoption must not overwrite a position already held: the second call offers a short, yet the
// long stays and a warning is logged.
TEST(Adoption, InstallsThePositionOnlyFromNoPosition) {
    Strategy strategy{leverage_10()};
    strategy.adopt_position(PositionState::Open{long_at_100()});
    ASSERT_TRUE(strategy.state().is<PositionState::Open>());
    EXPECT_EQ(strategy.state().get<PositionState::Open>()->position, long_at_100());

    platform::log::Capture capture;
    strategy.adopt_position(PositionState::Open{short_at_100()});
    EXPECT_EQ(strategy.state().get<PositionState::Open>()->position, long_at_100());
    EXPECT_TRUE(capture.contains(Level::Warn, "adopt_position called while not NoPosition — ignoring"));
}

class ReconcileTest : public EntryFixture {};

// While an entry or exit is pending, the exchange may already show its result, so reconciliation
// has to leave the state alone. The first half reports a size of 0.5 during an entry, the second a
// size of 0 during an exit; neither adopts nor force-closes.
TEST_F(ReconcileTest, BusyWhilePending) {
    decide_after_persistence();
    const PositionState entering = strategy_.state();
    EXPECT_EQ(strategy_.reconcile(0.5, 100.0, 100.0, kStart, 100.0), ReconcileOutcome{ReconcileOutcome::Busy{}});
    EXPECT_EQ(strategy_.state(), entering);

    Strategy exiting{leverage_10()};
    exiting.adopt_position(PositionState::Open{long_at_100()});
    exiting.begin_exit(ExitReason::StopLoss{}, kStart);
    EXPECT_EQ(exiting.reconcile(0.0, 0.0, 100.0, kStart, 100.0), ReconcileOutcome{ReconcileOutcome::Busy{}});
    EXPECT_TRUE(exiting.state().is<PositionState::Exiting>());
}

// The sign of the exchange size gives the direction, and the stop is placed 100 bps from the
// entry, at 99.
TEST_F(ReconcileTest, AdoptsAnExchangeLong) {
    const auto outcome = strategy_.reconcile(0.5, 100.0, 100.0, kStart + 3, 100.0);
    EXPECT_EQ(outcome, ReconcileOutcome{(ReconcileOutcome::Adopted{Direction::Long, 100.0, 0.5})});
    ASSERT_TRUE(strategy_.state().is<PositionState::Open>());
    const Position& p = strategy_.state().get<PositionState::Open>()->position;

    // The comparison covers the whole Position, so fields not set here must keep their defaults
    // after adoption.
    Position expected;
    expected.params = PositionParams{50.0, 0.5, 0.0, 100.0, 0.0, 0.0, 0.0, 0.5, 0.5, 0.0};
    expected.entry_price = 100.0;
    expected.size = 0.5;
    expected.notional = 50.0;
    expected.entry_time = kStart + 3;
    expected.hwm = 100.0;
    expected.current_stop = 99.0;
    expected.initial_stop = 99.0;
    // No signal led to this position, so the snapshot is Flat without pattern or confidence, and
    // the side is carried by the position's own direction.
    expected.signal_snapshot = SignalSnapshot{Direction::Flat, std::nullopt, std::nullopt};
    expected.direction = Direction::Long;
    EXPECT_EQ(p, expected);
}

// The last price of 99.8 is 20 bps in the short's favor, so the trail activates during adoption
// and moves the stop to 99.8 + 0.0998 = 99.8998. The initial stop keeps its value of 101, and the
// reported size is positive although the exchange size is negative.
TEST_F(ReconcileTest, AdoptsAnExchangeShortAndUpdatesItsTrailFromTheLastPrice) {
    const auto outcome = strategy_.reconcile(-0.5, 100.0, 100.0, kStart, 99.8);
    EXPECT_EQ(outcome, ReconcileOutcome{(ReconcileOutcome::Adopted{Direction::Short, 100.0, 0.5})});
    const Position& p = strategy_.state().get<PositionState::Open>()->position;
    EXPECT_EQ(p.direction, Direction::Short);
    EXPECT_EQ(p.initial_stop, 101.0);
    EXPECT_TRUE(p.trailing_active);
    EXPECT_EQ(p.hwm, 99.8);
    EXPECT_DOUBLE_EQ(p.current_stop, 99.8 + 10.0 * 99.8 / 10'000.0);
}

// Reconciliation before any trade: a last price of 0 must not drag a short's stop to 0,
// where the first trade would close it.
TEST_F(ReconcileTest, AdoptionBeforeAnyTradeKeepsTheStop) {
    ASSERT_EQ(strategy_.reconcile(-0.5, 100.0, 100.0, kStart, 0.0),
              ReconcileOutcome{(ReconcileOutcome::Adopted{Direction::Short, 100.0, 0.5})});
    const Position& p = strategy_.state().get<PositionState::Open>()->position;
    EXPECT_EQ(p.current_stop, 101.0);
    EXPECT_EQ(p.hwm, 100.0);
    EXPECT_FALSE(p.trailing_active);

    // 100.5 lies below the short's stop of 101, so the position must stay open; a stop dragged to
    // 0 would be hit here.
    strategy_.on_trade(100.5, kStart + 1);
    EXPECT_TRUE(strategy_.state().is<PositionState::Open>());
    EXPECT_TRUE(strategy_.intents().empty());
}

// A size of 0.000005 counts as no position, and a size of 0.5 is not adopted either when the
// second argument, the entry price, is 0.
TEST_F(ReconcileTest, NothingToAdopt) {
    EXPECT_EQ(strategy_.reconcile(0.000005, 100.0, 100.0, kStart, 100.0),
              ReconcileOutcome{ReconcileOutcome::Unchanged{}});
    EXPECT_EQ(strategy_.reconcile(0.5, 0.0, 100.0, kStart, 100.0), ReconcileOutcome{ReconcileOutcome::Unchanged{}});
    EXPECT_TRUE(strategy_.state().is<PositionState::NoPosition>());
}

// Sizes are compared by magnitude, and small differences are left alone: 0.010005 is off by
// 0.000005 and changes nothing, while 0.0102 is off by 0.0002 and replaces the local size.
TEST_F(ReconcileTest, OpenPositionFollowsTheExchangeSize) {
    struct Case {
        const char* name;
        double exchange_size;
        ReconcileOutcome outcome;
        double local_size;
    };
    const std::vector<Case> cases = {
        {"within tolerance", 0.010005, ReconcileOutcome::Unchanged{}, 0.01},
        {"side is not compared", -0.01, ReconcileOutcome::Unchanged{}, 0.01},
        {"corrected", 0.0102, ReconcileOutcome::SizeCorrected{0.01, 0.0102}, 0.0102},
        {"corrected from a short size", -0.008, ReconcileOutcome::SizeCorrected{0.01, 0.008}, 0.008},
    };
    for (const Case& c : cases) {
        Strategy strategy{leverage_10()};
        strategy.adopt_position(PositionState::Open{long_at_100(0.01)});
        // The 120 passed here must not replace the entry price. The notional follows the corrected
        // size at the original entry, so 0.0102 gives 100 * 0.0102 = 1.02.
        EXPECT_EQ(strategy.reconcile(c.exchange_size, 120.0, 100.0, kStart, 100.0), c.outcome) << c.name;
        const Position& p = strategy.state().get<PositionState::Open>()->position;
        EXPECT_EQ(p.size, c.local_size) << c.name;
        EXPECT_DOUBLE_EQ(p.notional, 100.0 * c.local_size) << c.name;
        EXPECT_EQ(p.entry_price, 100.0) << c.name;
    }
}

// A leftover of 0.000005 counts as gone. The position is dropped without queuing an intent, and no
// exit time is recorded.
TEST_F(ReconcileTest, OpenPositionGoneFromTheExchangeIsForceClosedWithoutCooldown) {
    strategy_.adopt_position(PositionState::Open{long_at_100()});
    EXPECT_EQ(strategy_.reconcile(0.000005, 100.0, 100.0, kStart, 100.0),
              ReconcileOutcome{ReconcileOutcome::ForceClosed{}});
    EXPECT_TRUE(strategy_.state().is<PositionState::NoPosition>());
    EXPECT_FALSE(strategy_.last_exit_at().has_value());
    EXPECT_TRUE(strategy_.intents().empty());
}

}  // namespace
}  // namespace brackwater
