// Every row of the order-event table: entry fills, exit fills and cancels in each state.

#include "platform/log/capture.hpp"
#include "tests/strategy/entry_support.hpp"

#include <gtest/gtest.h>

namespace brackwater {
namespace {

using namespace testing_support;
using platform::log::Level;

// A fill's time on the exchange's clock, unrelated to the steady time of the waits.
constexpr std::uint64_t kExchangeTime = 1'800'000'000'000'000;

// Drives fills and cancels through on_order_event from each position state and checks the next
// state, the queued intents, the cooldown and the log. The helpers reach a state first, by an
// entry decision, an adopted position or a begun exit, and drain its intents so that later checks
// see only the event's effect. Entry fills open or enlarge a position, exit fills shrink or close
// it, and a cancel undoes the pending step. Events carry their own time, while the second argument
// is the time of handling.
OrderEvent entry_fill(double price, double size, std::uint64_t at = kStart + 10) {
    return OrderEvent::EntryFilled{7, price, size, at, Direction::Long};
}
OrderEvent exit_fill(double price, double size, std::uint64_t at = kStart + 20) {
    return OrderEvent::ExitFilled{8, price, size, at};
}
OrderEvent cancelled() { return OrderEvent::OrderCancelled{9, CancelReason::ExchangeReject}; }

// Builds on the entry fixture so that a test can reach Entering through a real decision or skip
// straight to Open.
class OrderEventsTest : public EntryFixture {
protected:
    void enter() {
        decide_after_persistence();
        ASSERT_TRUE(entered());
        strategy_.take_intents();
    }
    void open(const Position& position = long_at_100()) {
        strategy_.adopt_position(PositionState::Open{position});
    }
    // The exit begins at kStart + 5, a value later checks use to see that its start time is kept.
    void exiting(const ExitReason& reason, const Position& position = long_at_100()) {
        open(position);
        strategy_.begin_exit(reason, kStart + 5);
        strategy_.take_intents();
    }
    // Call only while Open, since the pointer from get is used without a check.
    const Position& open_position() const { return strategy_.state().get<PositionState::Open>()->position; }

    // Records from the helpers are captured too, so an empty log also means that reaching the
    // state logged nothing.
    platform::log::Capture capture_;
};

TEST_F(OrderEventsTest, EntryFillWithoutADecisionIsLoggedAsABug) {
    strategy_.on_order_event(entry_fill(100.0, 0.5), kStart);
    // A fill without a decision has no stop or sizing to go with it, so no position is made from
    // it.
    EXPECT_TRUE(strategy_.state().is<PositionState::NoPosition>());
    const auto bugs = capture_.with_message("BUG: entry fill received while NoPosition — ignoring");
    ASSERT_EQ(bugs.size(), 1u);
    EXPECT_EQ(bugs[0].level, Level::Error);
    EXPECT_EQ(bugs[0].field("fill_price"), "100.0");
    EXPECT_EQ(bugs[0].field("fill_size"), "0.5");
    EXPECT_EQ(bugs[0].field("direction"), "Long");
}

TEST_F(OrderEventsTest, EntryFillOpensThePositionFromTheDecision) {
    enter();
    // Copied before the event, because the fill replaces the Entering state.
    const auto decision = *strategy_.state().get<PositionState::Entering>();
    strategy_.on_order_event(entry_fill(100.02, 97.0, kStart + 6 * kSecond), kStart);

    Position expected;
    expected.params = decision.params;
    // Price, size and notional come from the fill, here 97.0 instead of the roughly 97.53 decided,
    // while the sizing params stay as decided.
    expected.entry_price = 100.02;
    expected.size = 97.0;
    expected.notional = 100.02 * 97.0;
    // The fill's own time is used, not the handling time kStart.
    expected.entry_time = kStart + 6 * kSecond;
    expected.hwm = 100.02;
    // The stop stays at the decided 99.0 and is not moved for the worse fill price of 100.02.
    expected.current_stop = 99.0;
    expected.initial_stop = 99.0;
    expected.signal_snapshot = decision.signal_snapshot;
    expected.direction = Direction::Long;
    expected.entry_order_id = 7;  // the entry order's, so that its later fill message finds it
    ASSERT_TRUE(strategy_.state().is<PositionState::Open>());
    EXPECT_EQ(open_position(), expected);
    EXPECT_TRUE(capture_.records().empty());
}

TEST_F(OrderEventsTest, LateEntryFillIsAveragedIntoTheOpenPosition) {
    open(long_at_100(0.5));
    strategy_.on_order_event(entry_fill(103.0, 0.25), kStart);
    const Position& p = open_position();
    EXPECT_EQ(p.size, 0.75);
    EXPECT_DOUBLE_EQ(p.notional, 50.0 + 25.75);
    // The entry becomes the size-weighted average: 0.5 × 100 + 0.25 × 103 = 75.75, over 0.75 gives
    // 101.
    EXPECT_DOUBLE_EQ(p.entry_price, 75.75 / 0.75);
    // The late fill at 103 raises neither the high-water mark nor the stop.
    EXPECT_EQ(p.hwm, 100.0);
    EXPECT_EQ(p.current_stop, 99.0);
    const auto logs =
        capture_.with_message("late entry fill accumulated into open position (VWAP entry recalculated)");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, Level::Info);
    EXPECT_EQ(logs[0].field("old_size"), "0.50000");
    EXPECT_EQ(logs[0].field("new_size"), "0.75000");
    EXPECT_EQ(logs[0].field("entry_price"), "101.0");
    EXPECT_EQ(logs[0].field("fill_size"), "0.25");
    EXPECT_EQ(logs[0].field("fill_price"), "103.0");
}

TEST_F(OrderEventsTest, EntryFillWhileExitingIsIgnored) {
    exiting(ExitReason::StopLoss{});
    const PositionState before = strategy_.state();
    strategy_.on_order_event(entry_fill(100.0, 0.5), kStart);
    // The whole state is compared, so the exit's size, reason and start time must all be
    // unchanged.
    EXPECT_EQ(strategy_.state(), before);
}

TEST_F(OrderEventsTest, PartialStopExitIsResentForTheRemainder) {
    // Both kinds of stop must get out in full, so each resends the rest at once with its original
    // reason.
    for (const ExitReason reason : {ExitReason{ExitReason::StopLoss{}}, ExitReason{ExitReason::TrailingStopHit{12.5}}}) {
        strategy_ = Strategy{leverage_10()};
        // Cleared each round, or the second reason would find two partial-fill records.
        capture_.clear();
        exiting(reason);
        strategy_.on_order_event(exit_fill(99.0, 0.2), kStart);

        const auto intents = strategy_.take_intents();
        ASSERT_EQ(intents.size(), 1u);
        EXPECT_EQ(std::get<OrderIntent::Exit>(intents[0].value),
                  (OrderIntent::Exit{reason, ExitMethod::Aggressive, 0.3}));
        const auto* state = strategy_.state().get<PositionState::Exiting>();
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->size_btc, 0.3);
        // The exit size and the kept position shrink together; otherwise a later cancel would
        // bring back 0.5 instead of 0.3.
        EXPECT_EQ(state->position.size, 0.3);
        // The remaining notional is valued at the entry price, 0.3 × 100, not at the fill's 99.
        EXPECT_DOUBLE_EQ(state->position.notional, 30.0);
        // A resend does not restart the exit's time.
        EXPECT_EQ(state->started_at, kStart + 5);

        const auto logs = capture_.with_message("partial exit fill — re-emitting exit immediately remaining");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].field("remaining"), "0.30000");
        EXPECT_EQ(logs[0].field("original"), "0.50000");
        EXPECT_EQ(logs[0].field("reason"), to_text(reason));
    }
}

TEST_F(OrderEventsTest, PartialTakeProfitExitReturnsToOpen) {
    exiting(ExitReason::TakeProfit{330.0});
    strategy_.on_order_event(exit_fill(103.3, 0.2), kStart);
    // Unlike a stop, a take profit queues nothing for the rest: 0.3 goes back to Open, where the
    // exit rules apply to it again.
    EXPECT_TRUE(strategy_.intents().empty());
    ASSERT_TRUE(strategy_.state().is<PositionState::Open>());
    EXPECT_EQ(open_position().size, 0.3);
    EXPECT_DOUBLE_EQ(open_position().notional, 30.0);
    const auto logs = capture_.with_message("partial exit fill — reverting to Open remaining");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].field("reason"), "TakeProfit { favorable_bps: 330.0 }");
}

TEST_F(OrderEventsTest, FullExitFillClosesAndStartsTheCooldown) {
    // A remainder within the 1e-5 tolerance counts as filled.
    // The cooldown counts from when the fill was handled, on the steady clock, not from the
    // fill's exchange time.
    for (const double fill_size : {0.5, 0.499995}) {
        strategy_ = Strategy{leverage_10()};
        capture_.clear();
        exiting(ExitReason::StopLoss{}, short_at_100());
        // 0.499995 leaves 0.000005, inside the tolerance. The two clocks differ widely here, so
        // storing the wrong one as the exit time would show.
        strategy_.on_order_event(exit_fill(101.0, fill_size, kExchangeTime), kStart + 42);
        EXPECT_TRUE(strategy_.state().is<PositionState::NoPosition>()) << fill_size;
        EXPECT_EQ(strategy_.last_exit_at(), kStart + 42);
        EXPECT_EQ(strategy_.last_exit_direction(), Direction::Short);
        // The tiny remainder must not cause another exit order.
        EXPECT_TRUE(strategy_.intents().empty());
        EXPECT_TRUE(capture_.contains(Level::Info, "exit fully filled — position closed"));
    }
}

TEST_F(OrderEventsTest, ExitFillWhileOpenReducesOrCloses) {
    open(long_at_100(0.5));
    // An exit order can fill while the strategy is still Open, without begin_exit having run.
    strategy_.on_order_event(exit_fill(100.5, 0.1), kStart);
    ASSERT_TRUE(strategy_.state().is<PositionState::Open>());
    EXPECT_EQ(open_position().size, 0.4);
    EXPECT_DOUBLE_EQ(open_position().notional, 40.0);
    // The remainder appears in the message itself as well as in its field, so the text varies with
    // the size.
    const auto partial = capture_.with_message("partial resting exit fill — 0.4 remaining, staying Open");
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial[0].field("remaining"), "0.40000");
    // A partial fill starts no cooldown; only the fill that closes the position does.
    EXPECT_FALSE(strategy_.last_exit_at().has_value());

    // 0.4 is exactly what the first fill left, so this one closes the position and sets the exit
    // time from the handling clock.
    strategy_.on_order_event(exit_fill(100.5, 0.4, kExchangeTime), kStart + 77);
    EXPECT_TRUE(strategy_.state().is<PositionState::NoPosition>());
    EXPECT_EQ(strategy_.last_exit_at(), kStart + 77);
    EXPECT_EQ(strategy_.last_exit_direction(), Direction::Long);
    EXPECT_TRUE(capture_.contains(Level::Info, "bracket exit filled — position closed"));
    EXPECT_TRUE(strategy_.intents().empty());
}

TEST_F(OrderEventsTest, ExitFillWithoutAPositionDropsAPendingDecision) {
    strategy_.on_order_event(exit_fill(100.0, 0.5), kStart);
    EXPECT_TRUE(strategy_.state().is<PositionState::NoPosition>());

    enter();
    // The pending decision is dropped, although no position was ever opened.
    strategy_.on_order_event(exit_fill(100.0, 0.5), kStart);
    EXPECT_TRUE(strategy_.state().is<PositionState::NoPosition>());
    // Nothing was closed, so no cooldown may hold back the next entry.
    EXPECT_FALSE(strategy_.last_exit_at().has_value());
    EXPECT_TRUE(capture_.records().empty());

    // The decision's own fill then arrives without a decision.
    strategy_.on_order_event(entry_fill(100.0, 0.5), kStart);
    EXPECT_TRUE(capture_.contains(Level::Error, "BUG: entry fill received while NoPosition — ignoring"));
}

TEST_F(OrderEventsTest, CancelledEntryReturnsToNoPositionWithoutCooldown) {
    enter();
    strategy_.on_order_event(cancelled(), kStart);
    EXPECT_TRUE(strategy_.state().is<PositionState::NoPosition>());
    // A refused entry order never held a position, so a new decision need not wait out a cooldown.
    EXPECT_FALSE(strategy_.last_exit_at().has_value());
    EXPECT_TRUE(capture_.records().empty());
}

TEST_F(OrderEventsTest, CancelledExitRevertsToTheKeptPosition) {
    Position position = long_at_100();
    position.trailing_active = true;
    // The stop is moved from its initial level so that rebuilding the position, instead of
    // restoring the kept one, would fail the comparison.
    position.current_stop = 100.2;
    exiting(ExitReason::TrailingStopHit{12.5}, position);
    strategy_.on_order_event(cancelled(), kStart);
    ASSERT_TRUE(strategy_.state().is<PositionState::Open>());
    // The trail stays active with its stop at 100.2, so the next trade at or below that can begin
    // the exit again.
    EXPECT_EQ(open_position(), position);
    const auto warnings = capture_.with_message("exit cancelled/rejected, reverting Exiting → Open");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, Level::Warn);
    EXPECT_EQ(warnings[0].field("pending.reason"), "TrailingStopHit { favorable_bps: 12.5 }");
    EXPECT_EQ(warnings[0].field("size_btc"), "0.50000");
}

TEST_F(OrderEventsTest, CancelWithoutAPendingOrderChangesNothing) {
    strategy_.on_order_event(cancelled(), kStart);
    EXPECT_TRUE(strategy_.state().is<PositionState::NoPosition>());
    open();
    // Copied first, so that any change the cancel made to the open position would show.
    const PositionState before = strategy_.state();
    strategy_.on_order_event(cancelled(), kStart);
    EXPECT_EQ(strategy_.state(), before);
    EXPECT_TRUE(capture_.records().empty());
}

}  // namespace
}  // namespace brackwater
