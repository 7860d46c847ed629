/*
 * Drives entry and exit orders through their whole life and checks the events that come out. An
 * intent creates a pending order with a fresh id, fills add up on it, and it ends by being filled,
 * cancelled, rejected or finalised by a rule in check_timeouts. Times are passed in as
 * microseconds, so no test waits. Results are read from the event list, and a cancel to be sent
 * from take_cancel_request. Whether an order was marked as sent or accepted decides which timeout
 * and grace rules apply to it. The backoff between failed exits is tested alone and then through
 * the manager, where it follows an injected clock.
 */
#include "core/orders/order_manager.hpp"

#include "platform/log/capture.hpp"
#include "platform/runtime/manual_time.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brackwater {
namespace {

using platform::log::Capture;
using platform::log::Level;

// Times are in microseconds, so an entry times out after 30 s.
constexpr std::uint64_t kTimeout = 30'000'000;
constexpr std::uint64_t kT0 = 1'700'000'000'000'000;  // the steady clock of the waits
// A fill's time on the exchange's clock, unrelated to the steady one.
constexpr std::uint64_t kExchangeTime = 1'800'000'000'000'000;

// Without a clock argument the default one in the settings stays in place. A test that depends on
// the exit backoff passes a manual clock.
OrderManager make_manager(std::int32_t size_decimals = 5,
                          std::shared_ptr<const platform::runtime::Clock> clock = nullptr) {
    OrderManagerSettings settings;
    if (clock) settings.clock = std::move(clock);
    settings.coin = "BTC";
    settings.asset_index = 0;
    settings.size_decimals = size_decimals;
    settings.max_price_decimals = 1;
    settings.entry_timeout_us = kTimeout;
    return OrderManager(std::move(settings));
}

// The snapshot repeats the direction so that both agree; its pattern and confidence are what the
// log checks look for later.
OrderIntent enter(double size, Direction direction = Direction::Long, double price = 100.0) {
    OrderIntent::Enter e;
    e.direction = direction;
    e.price = price;
    e.size = size;
    e.signal_snapshot = SignalSnapshot{direction, SetupPattern::SweepReversal, Confidence::High};
    return e;
}

OrderIntent exit_intent(double size) { return OrderIntent::Exit{ExitReason::StopLoss{}, ExitMethod::Aggressive, size}; }

TEST(OrderManagerTest, SizeRoundingGoesHalfAwayFromZero) {
    struct Case {
        std::int32_t decimals;
        double size;
        double rounded;
    };
    // Ties go away from zero and not to the even neighbour: 2.5 at 0 decimals gives 3, and 0.125
    // at 2 decimals gives 0.13. The values 0.125, 0.375 and 1.0625 are exact in binary and so are
    // true ties; 0.000065 is not, yet it still has to give 0.00007.
    const Case cases[] = {{2, 0.125, 0.13}, {2, 0.375, 0.38}, {0, 2.5, 3.0}, {0, 0.5, 1.0}, {3, 1.0625, 1.063},
                          {5, 0.000014, 0.00001}, {2, 0.124, 0.12}, {5, 0.000065, 0.00007}};
    for (const Case& c : cases) {
        OrderManager manager = make_manager(c.decimals);
        EXPECT_DOUBLE_EQ(manager.round_size(c.size), c.rounded) << c.size << " at " << c.decimals;
        manager.handle_intent(enter(c.size), kT0);
        // The stored target has to carry the same rounding as round_size, not the raw size of the
        // intent.
        EXPECT_DOUBLE_EQ(manager.pending_entry()->target_size, c.rounded);
    }
}

TEST(OrderManagerTest, OrderIdsAreFreshPerOrderAndRepeatedEnterUsesNone) {
    Capture capture;
    OrderManager manager = make_manager();
    manager.handle_intent(enter(0.5), kT0);
    EXPECT_EQ(manager.pending_entry()->order_id, 1u);
    // A second Enter while one is pending is refused before an id is drawn, so the counter stays
    // at 2 and the first target of 0.5 is kept.
    manager.handle_intent(enter(0.7), kT0);
    EXPECT_TRUE(capture.contains(Level::Warn, "ignoring Enter intent: already have pending entry"));
    EXPECT_EQ(manager.next_order_id(), 2u);
    EXPECT_DOUBLE_EQ(manager.pending_entry()->target_size, 0.5);

    // The last two arguments are the fill's time on the exchange and the local steady time. Many
    // tests pass the same value for both.
    manager.on_entry_fill(100.0, 0.2, kT0 + 1, kT0 + 1);
    // An exit intent displaces a pending entry. Entries and exits share one id counter, so the
    // exit gets 2 and the next order would get 3.
    manager.handle_intent(exit_intent(0.2), kT0 + 2);
    // The entry with its partial fill is cancelled; nothing reports the fill.
    ASSERT_EQ(manager.events().size(), 1u);
    EXPECT_EQ(manager.events()[0], OrderEvent(OrderEvent::OrderCancelled{1, CancelReason::SignalInvalidated}));
    EXPECT_FALSE(manager.pending_entry());
    EXPECT_EQ(manager.pending_exit()->order_id, 2u);
    EXPECT_EQ(manager.next_order_id(), 3u);

    const auto entry_log = capture.with_message("submitting IOC entry order");
    ASSERT_EQ(entry_log.size(), 1u);
    EXPECT_EQ(entry_log[0].field("direction"), "Long");
    EXPECT_EQ(entry_log[0].field("pattern"), "sweep_reversal");
    EXPECT_EQ(entry_log[0].field("confidence"), "high");
    EXPECT_EQ(capture.with_message("submitting IOC market exit")[0].field("reason"), "StopLoss");
}

TEST(OrderManagerTest, FillsAccumulateToAWeightedAverage) {
    Capture capture;
    OrderManager manager = make_manager();
    manager.handle_intent(enter(0.4), kT0);
    manager.on_entry_fill(100.0, 0.3, kT0 + 10, kT0 + 10);
    // A partial fill changes the pending state but emits no event; the entry is reported once,
    // when it is complete.
    EXPECT_TRUE(manager.events().empty());
    EXPECT_TRUE(manager.pending_entry()->state.partially_filled());
    // The second fill reaches the target of 0.4. The price is weighted by size: (100 x 0.3 + 104 x
    // 0.1) / 0.4 = 40.4 / 0.4 = 101.
    manager.on_entry_fill(104.0, 0.1, kT0 + 20, kT0 + 20);
    ASSERT_EQ(manager.events().size(), 1u);
    const auto& fill = std::get<OrderEvent::EntryFilled>(manager.events()[0].value);
    EXPECT_EQ(fill.order_id, 1u);
    EXPECT_DOUBLE_EQ(fill.fill_price, 101.0);
    EXPECT_DOUBLE_EQ(fill.fill_size, 0.4);
    EXPECT_EQ(fill.timestamp, kT0 + 20);
    // The completing fill is also logged as accumulated, hence two records for two fills.
    EXPECT_EQ(capture.with_message("partial entry fill accumulated").size(), 2u);
    const auto full = capture.with_message("entry fully filled");
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].field("vwap_price"), "101.00");
    EXPECT_EQ(full[0].field("total_size"), "0.40000");
}

TEST(OrderManagerTest, FillToleranceDecidesCompletion) {
    // With a target of 1.0, a filled size of 0.999991 counts as complete and 0.99998 does not, so
    // the tolerance lies between the two shortfalls.
    for (auto [shortfall, completes] : {std::pair{0.000009, true}, std::pair{0.00002, false}}) {
        OrderManager manager = make_manager();
        manager.handle_intent(enter(1.0), kT0);
        manager.on_entry_fill(100.0, 1.0 - shortfall, kT0 + 1, kT0 + 1);
        EXPECT_EQ(manager.pending_entry().has_value(), !completes) << shortfall;
        EXPECT_EQ(manager.events().size(), completes ? 1u : 0u);
    }
}

TEST(OrderManagerTest, OrphanFillsAreLoggedAndDropped) {
    Capture capture;
    OrderManager manager = make_manager();
    // Entry and exit fills are matched to separate pending orders. With neither present there is
    // nothing to credit, so each is dropped with its own warning.
    manager.on_entry_fill(100.0, 1.0, kT0, kT0);
    manager.on_exit_fill(100.0, 1.0, kT0, kT0);
    EXPECT_TRUE(capture.contains(Level::Warn, "ignoring orphan entry fill — no pending entry to match"));
    EXPECT_TRUE(capture.contains(Level::Warn, "ignoring orphan exit fill — no pending exit to match"));
    EXPECT_TRUE(manager.events().empty());
}

TEST(OrderManagerTest, UnsentEntryTimesOutWithoutCancel) {
    OrderManager manager = make_manager();
    manager.handle_intent(enter(1.0), kT0);
    // The timeout takes effect at exactly kTimeout elapsed; one microsecond earlier the entry
    // still stands.
    manager.check_timeouts(kT0 + kTimeout - 1);
    EXPECT_TRUE(manager.pending_entry());
    manager.check_timeouts(kT0 + kTimeout);
    EXPECT_FALSE(manager.pending_entry());
    // The entry was not marked as sent, so there is nothing on the exchange to cancel, and it is
    // dropped locally in the same tick.
    EXPECT_FALSE(manager.take_cancel_request());
    ASSERT_EQ(manager.events().size(), 1u);
    EXPECT_EQ(manager.events()[0], OrderEvent(OrderEvent::OrderCancelled{1, CancelReason::EntryTimeout}));
}

TEST(OrderManagerTest, SentEntryAtTimeoutAsksForOneCancel) {
    Capture capture;
    OrderManager manager = make_manager();
    manager.handle_intent(exit_intent(0.1), kT0);  // uses id 1
    manager.handle_intent(enter(1.0), kT0);         // id 2
    manager.mark_entry_sent();
    manager.check_timeouts(kT0 + kTimeout);
    // For a sent entry the timeout only asks for a cancel; the order stays pending because fills
    // may still arrive. Taking the request also clears it.
    const auto cancel = manager.take_cancel_request();
    ASSERT_TRUE(cancel);
    // The client order id is 16 bytes in hex with the lowest byte first, so id 2 is 02 followed by
    // fifteen zero bytes.
    EXPECT_EQ(cancel->text(), "0x02000000000000000000000000000000");
    EXPECT_TRUE(manager.pending_entry()->cancel_requested);
    // The next tick, 100 ms later, finds the cancel already requested: it makes no second request
    // and logs nothing more.
    manager.check_timeouts(kT0 + kTimeout + 100'000);
    EXPECT_FALSE(manager.take_cancel_request());
    const auto log = capture.with_message("entry order timed out, submitting cancel");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].field("total_elapsed"), "30000000");
    EXPECT_EQ(log[0].field("pattern"), "sweep_reversal");

    // With our cancel in flight and nothing filled the manager waits; a fill lets it finalise
    // 10 s past the timeout.
    manager.check_timeouts(kT0 + kTimeout + 10'000'000);
    EXPECT_TRUE(manager.pending_entry());
    // This fill is 1 microsecond old at the next tick, so it is the 10 s limit, not the age of the
    // fill, that finalises the entry. It is reported with the 0.25 that was filled out of 1.0.
    manager.on_entry_fill(100.0, 0.25, kT0 + kTimeout + 10'000'001, kT0 + kTimeout + 10'000'001);
    manager.check_timeouts(kT0 + kTimeout + 10'000'002);
    EXPECT_FALSE(manager.pending_entry());
    const auto& fill = std::get<OrderEvent::EntryFilled>(manager.events().back().value);
    EXPECT_DOUBLE_EQ(fill.fill_size, 0.25);
    EXPECT_TRUE(capture.contains(Level::Warn, "entry cancel not confirmed after 10s, force-clearing with partial fills"));
}

TEST(OrderManagerTest, CancelRequestCarriesTheClientOrderIdOfTheEntry) {
    OrderManager manager = make_manager();
    // Each exit intent replaces the pending exit and draws a new id, which moves the counter
    // along. At id 4 an entry takes 5, and the extra increment keeps the loop in step, so the loop
    // ends with 257 used.
    for (std::uint64_t id = 1; id < 258; ++id) {
        manager.handle_intent(exit_intent(0.1), kT0);
        if (id == 4) {
            manager.handle_intent(enter(1.0), kT0);  // id 5
            ++id;
            manager.mark_entry_sent();
            manager.check_timeouts(kT0 + kTimeout);
            EXPECT_EQ(manager.take_cancel_request()->text(), "0x05000000000000000000000000000000");
            manager.on_entry_cancel_confirmed();
        }
    }
    manager.handle_intent(enter(1.0), kT0);
    EXPECT_EQ(manager.pending_entry()->order_id, 258u);
    manager.mark_entry_sent();
    manager.check_timeouts(kT0 + kTimeout);
    // 258 is 0x0102. The low byte 02 comes first and 01 follows, which shows that ids above 255
    // carry on into the second byte.
    EXPECT_EQ(manager.take_cancel_request()->text(), "0x02010000000000000000000000000000");
}

TEST(OrderManagerTest, ExchangeCancelNoticeWaitsThreeSecondsForRacingFills) {
    OrderManager manager = make_manager();
    manager.handle_intent(enter(1.0), kT0);
    manager.mark_entry_sent();
    manager.on_entry_fill(100.0, 0.5, kT0 + 1, kT0 + 1);
    // The notice does not clear the entry, since fills may still be on their way. It starts a 3 s
    // wait, and the repeat below must not move the start.
    manager.on_ioc_cancelled(kT0 + 1'000);
    manager.on_ioc_cancelled(kT0 + 2'000);  // a repeat changes nothing
    EXPECT_EQ(manager.pending_entry()->ioc_cancelled_at, kT0 + 1'000);
    // The exchange time is passed through to the event, while waiting is measured on the local
    // time in the last argument.
    manager.on_entry_fill(102.0, 0.5 - 0.1, kExchangeTime, kT0 + 1'500);  // still accepted
    // The last microsecond before 3 s have passed since the first notice. Counted from the
    // repeated one, the entry would still be pending at the next check too.
    manager.check_timeouts(kT0 + 1'000 + 2'999'999);
    EXPECT_TRUE(manager.pending_entry());
    manager.check_timeouts(kT0 + 1'000 + 3'000'000);
    ASSERT_FALSE(manager.pending_entry());
    const auto& fill = std::get<OrderEvent::EntryFilled>(manager.events().back().value);
    EXPECT_DOUBLE_EQ(fill.fill_size, 0.9);
    // 0.5 at 100 costs 50 and 0.4 at 102 costs 40.8, so the average is 90.8 / 0.9, about 100.89.
    EXPECT_DOUBLE_EQ(fill.fill_price, (50.0 + 102.0 * 0.4) / 0.9);
    EXPECT_EQ(fill.timestamp, kExchangeTime);  // the last fill's, on the exchange's clock
}

TEST(OrderManagerTest, PartialFillGraceAgainstTimeout) {
    // Latest fill 1.9 s old at the timeout tick: the timeout rule asks for a cancel; 2 s old:
    // the grace rule finalises instead.
    for (auto [fill_age, finalised] : {std::pair{1'900'000ull, false}, std::pair{2'000'000ull, true}}) {
        OrderManager manager = make_manager();
        manager.handle_intent(enter(1.0), kT0);
        manager.mark_entry_sent();
        // The tick is half a second past the timeout, so both rules could apply and the age of the
        // fill decides between them. Finalising must leave no cancel request behind.
        const std::uint64_t tick = kT0 + kTimeout + 500'000;
        manager.on_entry_fill(100.0, 0.3, tick - fill_age, tick - fill_age);
        manager.check_timeouts(tick);
        EXPECT_EQ(manager.pending_entry().has_value(), !finalised) << fill_age;
        EXPECT_EQ(manager.take_cancel_request().has_value(), !finalised) << fill_age;
    }
}

TEST(OrderManagerTest, CancelConfirmationFinalisesAndNothingFilledIsATimeout) {
    OrderManager manager = make_manager();
    manager.on_entry_cancel_confirmed();  // nothing pending: nothing happens
    EXPECT_TRUE(manager.events().empty());
    manager.handle_intent(enter(1.0), kT0);
    // A confirmation clears the entry even though it was not marked as sent and no time has
    // passed. With nothing filled, the cancel is reported with the timeout reason.
    manager.on_entry_cancel_confirmed();
    ASSERT_EQ(manager.events().size(), 1u);
    EXPECT_EQ(manager.events()[0], OrderEvent(OrderEvent::OrderCancelled{1, CancelReason::EntryTimeout}));
}

TEST(OrderManagerTest, ExitGraceOnlyForSentExits) {
    OrderManager manager = make_manager();
    manager.handle_intent(exit_intent(1.0), kT0);
    manager.on_exit_fill(100.0, 0.4, kT0 + 1, kT0 + 1);
    manager.check_timeouts(kT0 + 10'000'000);
    EXPECT_TRUE(manager.pending_exit());  // unsent: never finalised by the grace rule

    // Acceptance makes the grace rule apply to this exit, whose first fill is by now about 10 s
    // old.
    manager.mark_exit_accepted(kT0 + 10'000'000);
    manager.on_exit_fill(110.0, 0.4, kExchangeTime, kT0 + 10'000'001);
    // The 3 s count from the latest fill's local time, kT0 + 10'000'001. At this tick exactly 3 s
    // have passed since the acceptance, and the exit still has to wait.
    manager.check_timeouts(kT0 + 10'000'001 + 2'999'999);
    EXPECT_TRUE(manager.pending_exit());
    manager.check_timeouts(kT0 + 10'000'001 + 3'000'000);
    ASSERT_FALSE(manager.pending_exit());
    const auto& fill = std::get<OrderEvent::ExitFilled>(manager.events().back().value);
    // Equal sizes average to (100 x 0.4 + 110 x 0.4) / 0.8 = 105. The event reports the 0.8
    // filled, not the 1.0 asked for.
    EXPECT_DOUBLE_EQ(fill.fill_price, 105.0);
    EXPECT_DOUBLE_EQ(fill.fill_size, 0.8);
    EXPECT_EQ(fill.timestamp, kExchangeTime);
}

TEST(OrderManagerTest, ClockBehindStoredTimesMeansNoElapsedTime) {
    OrderManager manager = make_manager();
    // The entry is stamped 100 s after the tick that follows. A plain unsigned subtraction would
    // wrap to a huge elapsed time and drop the order at once.
    manager.handle_intent(enter(1.0), kT0 + 100'000'000);
    manager.check_timeouts(kT0);
    EXPECT_TRUE(manager.pending_entry());
    EXPECT_TRUE(manager.events().empty());
}

TEST(OrderManagerTest, GhostAndRejectedExits) {
    Capture capture;
    OrderManager manager = make_manager();
    // With no exit pending, both calls leave the event list empty.
    manager.force_ghost_exit(kT0);
    manager.clear_rejected_exit();
    EXPECT_TRUE(manager.events().empty());

    manager.handle_intent(exit_intent(0.75), kT0);
    // The exit is reported as filled in full, 0.75, at the time passed in. The price of 0.0 stands
    // for no trade at all, so it must not be read as a market price.
    manager.force_ghost_exit(kT0 + 9);
    ASSERT_EQ(manager.events().size(), 1u);
    EXPECT_EQ(manager.events()[0], OrderEvent(OrderEvent::ExitFilled{1, 0.0, 0.75, kT0 + 9}));
    EXPECT_EQ(capture.with_message("ghost position detected — no exchange position exists, forcing NoPosition")[0]
                  .field("fallback_price"),
              "0.0");

    manager.handle_intent(exit_intent(0.75), kT0);
    manager.on_exit_fill(100.0, 0.5, kT0 + 1, kT0 + 1);
    // A rejected exit ends in a cancel event for id 2. The 0.5 filled before it gets no event of
    // its own.
    manager.clear_rejected_exit();
    // Unlike events(), which only shows the list, take_events hands it over and leaves it empty.
    const auto events = manager.take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], OrderEvent(OrderEvent::OrderCancelled{2, CancelReason::ExchangeReject}));
    EXPECT_TRUE(manager.events().empty());
}

TEST(ExitBackoffTest, WaitsDoubleFromTheFirstUpToTheCapAndHonourRetryAfterUpToIt) {
    using std::chrono::milliseconds;
    struct Step {
        std::optional<milliseconds> retry_after;
        std::uint64_t wait_us;
    };
    // The wait doubles from 100 ms and stops at 2 s, so 1.6 s is followed by 2 s and not 3.2 s. A
    // retry-after value counts only if it is longer than the scheduled wait, and the cap holds for
    // it too: 100 ms loses to 400 ms, and 60 s is cut to 2 s.
    const Step steps[] = {
        {std::nullopt, 100'000},       {std::nullopt, 200'000},        {milliseconds(100), 400'000},
        {std::nullopt, 800'000},       {milliseconds(1'000), 1'600'000}, {std::nullopt, 2'000'000},
        {std::nullopt, 2'000'000},     {milliseconds(60'000), 2'000'000},
    };
    ExitBackoff backoff;
    std::uint64_t now = kT0;
    for (const Step& step : steps) {
        // Each failure comes at the first instant the previous wait is over; the end of a wait
        // counts as ready.
        ASSERT_TRUE(backoff.ready(now));
        EXPECT_EQ(backoff.on_failure(now, step.retry_after), step.wait_us);
        EXPECT_FALSE(backoff.ready(now + step.wait_us - 1));
        EXPECT_TRUE(backoff.ready(now + step.wait_us));
        now += step.wait_us;
    }
}

TEST(ExitBackoffTest, RetryAfterLongerThanTheScheduleIsKeptAndSuccessStartsAfresh) {
    ExitBackoff backoff;
    // The requested 1 s beats the scheduled 100 ms but does not shift the schedule: the next wait
    // is the second step, 200 ms.
    EXPECT_EQ(backoff.on_failure(kT0, std::chrono::seconds(1)), 1'000'000u);
    EXPECT_EQ(backoff.on_failure(kT0 + 1'000'000, std::nullopt), 200'000u);
    // Reset also drops the wait in progress. Without it, the 200 ms begun at this same instant
    // would still be running.
    backoff.reset();
    EXPECT_TRUE(backoff.ready(kT0 + 1'000'000));
    EXPECT_EQ(backoff.on_failure(kT0 + 1'000'000, std::nullopt), 100'000u);
}

TEST(OrderManagerTest, AnAcceptedExitOrANewEntryResetsTheExitBackoff) {
    using namespace std::chrono_literals;
    auto steady = std::make_shared<platform::runtime::ManualTime>();
    OrderManager manager = make_manager(5, steady);
    manager.handle_intent(exit_intent(0.1), kT0);
    // The clock stands still, so the failures stack up at one instant: 100, 200, 400 and 800 ms,
    // and the fifth asks for 1.6 s.
    for (int i = 0; i < 4; ++i) manager.note_exit_failure(std::nullopt);
    EXPECT_EQ(manager.note_exit_failure(std::nullopt), 1'600'000u);
    // One microsecond short of the wait, so exit_due_in has to report 1.
    steady->advance(1'599'999us);
    EXPECT_FALSE(manager.exit_due());
    EXPECT_EQ(manager.exit_due_in(), 1u);
    // Acceptance ends the wait early and puts the schedule back to its first step. The backoff
    // follows the injected clock, not the time passed here.
    manager.mark_exit_accepted(kT0 + 1);
    EXPECT_TRUE(manager.exit_due());
    EXPECT_EQ(manager.exit_due_in(), 0u);
    EXPECT_EQ(manager.note_exit_failure(std::nullopt), 100'000u);

    // The second failure since the reset. If the new entry did not reset the schedule, the next
    // failure would wait 400 ms instead of 100 ms.
    manager.note_exit_failure(std::nullopt);
    manager.handle_intent(enter(0.5), kT0 + 4);
    EXPECT_TRUE(manager.exit_due());
    EXPECT_EQ(manager.note_exit_failure(std::nullopt), 100'000u);
}

}  // namespace
}  // namespace brackwater
