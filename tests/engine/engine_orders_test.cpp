/*
 * Follows orders from a strategy intent through the order manager to the scripted gateway, and
 * their outcomes back into strategy state, equity, telemetry and notifications. Some tests let a
 * trade beyond the stop start the whole chain; others put an intent into the strategy or the
 * manager, or pass an event straight to the engine, to reach one stage alone. Replies are queued
 * on the gateway before the order that will receive them. Timeouts and back-off run on the steady
 * clock, so tests advance it beside the event times, and `rebuild` gives each table row a fresh
 * engine, gateway and clock.
 */
#include "tests/engine/engine_fixture.hpp"

#include "platform/log/capture.hpp"
#include "platform/text/float_text.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

namespace engine_test {
namespace {

using platform::log::Capture;
using platform::log::Level;
using namespace std::chrono_literals;

class EngineOrdersTest : public EngineFixture {
protected:
    // Holds the price beyond the stop and reports when orders went out, which is how the back-off
    // tests measure the waits between attempts.
    std::vector<std::uint64_t> trade_for(std::uint64_t start, std::uint64_t span, double price);
};

TEST_F(EngineOrdersTest, EntryOrdersGoOutAsIocWithTheLimitOffset) {
    // The limit lies 1% beyond the reference price of 100, on the side that helps the order to
    // fill: 101 for a buy, 99 for a sell.
    for (auto [direction, limit, buy] : {std::tuple{Direction::Long, "101", true}, std::tuple{Direction::Short, "99", false}}) {
        rebuild();
        Capture capture;
        queue_entry(direction, kT0);
        // Read before `execute_intents` runs, since that takes the intent out of the strategy.
        const double intent_size = std::get<OrderIntent::Enter>(engine->strategy().intents()[0].value).size;
        run(engine->execute_intents(kT0));
        ASSERT_EQ(gateway->orders.size(), 1u);
        const auto& order = gateway->orders[0];
        EXPECT_EQ(order.asset, 3u);
        EXPECT_EQ(order.is_buy, buy);
        EXPECT_EQ(order.limit_price, limit);
        EXPECT_FALSE(order.reduce_only);
        EXPECT_EQ(order.tif, platform::exchange::TimeInForce::Ioc);
        // `rebuild` starts a new order manager, so the first order in either direction gets the
        // same client order id.
        EXPECT_EQ(order.cloid->text(), "0x01000000000000000000000000000000");
        EXPECT_TRUE(engine->order_manager().pending_entry()->sent);
        EXPECT_EQ(capture.with_message("entry order submitted successfully")[0].field("cloid"),
                  "0x01000000000000000000000000000000");
        // The record carries the intent's price and unrounded size.
        const auto records = order_records();
        ASSERT_EQ(records.size(), 1u);
        const OrderTelemetry& placed = records[0];
        EXPECT_EQ(placed.event, "placed");
        EXPECT_EQ(placed.side, direction == Direction::Long ? "long" : "short");
        EXPECT_EQ(placed.price, 100.0);
        EXPECT_EQ(placed.size, intent_size);
        // The gateway receives the size the manager rounded to 5 decimals, whereas the telemetry
        // record above keeps the size as the strategy asked for it.
        EXPECT_EQ(order.size, platform::text::display_float(engine->order_manager().pending_entry()->target_size));
        EXPECT_EQ(placed.order_type, "ioc");
        EXPECT_EQ(placed.pattern, "sweep_reversal");
        EXPECT_EQ(placed.confidence, "high");
        EXPECT_EQ(placed.coin, "BTC");
        EXPECT_EQ(placed.timestamp, static_cast<std::int64_t>(kT0));
    }
}

TEST_F(EngineOrdersTest, EntryRejectionsAndFailures) {
    struct Case {
        const char* name;
        ScriptedGateway::OrderReply reply;
        const char* error;
        // Tells whether the manager still holds the entry afterwards. An exchange answer without
        // an accepted order ends it; a transport error brings no answer about the order, so the
        // entry is kept.
        bool stays_pending;
    };
    const Case cases[] = {
        {"rejected", std::vector<OrderStatus>{status_error("Insufficient margin")},
         "entry order rejected: Insufficient margin", false},
        {"empty", std::vector<OrderStatus>{}, "exchange returned empty response for entry order", false},
        {"transport", platform::Error{"HTTP 502 body=bad gateway"}, "HTTP 502 body=bad gateway", true},
    };
    for (const Case& c : cases) {
        rebuild();
        Capture capture;
        gateway->order_replies.push_back(c.reply);
        queue_entry(Direction::Long, kT0);
        run(engine->execute_intents(kT0));
        const auto log = capture.with_message("entry order not submitted — suppressing entries for 30s");
        ASSERT_EQ(log.size(), 1u) << c.name;
        EXPECT_EQ(log[0].field("error"), c.error) << c.name;
        EXPECT_EQ(engine->entry_failed_at(), steady_us());
        const auto records = order_records();
        // The first record is the "placed" row, written even though the submission fails; the
        // second holds the failure with the same text as the log line.
        ASSERT_EQ(records.size(), 2u) << c.name;
        EXPECT_EQ(records[1].event, "rejected");
        EXPECT_EQ(records[1].reason, c.error);
        EXPECT_EQ(records[1].price, 100.0);
        EXPECT_EQ(engine->order_manager().pending_entry().has_value(), c.stays_pending) << c.name;
        // The rejected entry leaves a cancel event queued in the manager. Its id is 1 because this
        // is the first order since `rebuild`.
        if (!c.stays_pending) {
            ASSERT_EQ(engine->order_manager().events().size(), 1u);
            EXPECT_EQ(engine->order_manager().events()[0],
                      OrderEvent(OrderEvent::OrderCancelled{1, CancelReason::ExchangeReject}));
        }
    }
}

TEST_F(EngineOrdersTest, ExitOrdersAreReduceOnlyAtOnePercentThroughTheMarket) {
    // The default stop is 1000 bps from the entry. The long from 60,000 stops at 54,000 and the
    // short from 40,000 at 44,000, so 50,000 is beyond both. The limits are then 50,000 * 0.99 =
    // 49,500 to sell and 50,000 * 1.01 = 50,500 to buy back.
    for (auto [direction, price, limit, buy] :
         {std::tuple{Direction::Long, 50'000.0, "49500", false}, std::tuple{Direction::Short, 50'000.0, "50500", true}}) {
        rebuild();
        Capture capture;
        adopt(direction, direction == Direction::Long ? 60'000.0 : 40'000.0, 0.02);
        trade(kT0 + 1, price);  // beyond the stop
        ASSERT_EQ(gateway->orders.size(), 1u);
        const auto& order = gateway->orders[0];
        EXPECT_EQ(order.is_buy, buy);
        EXPECT_EQ(order.limit_price, limit);
        EXPECT_EQ(order.size, "0.02");
        EXPECT_TRUE(order.reduce_only);
        EXPECT_EQ(order.cloid->text(), "0x01000000000000000000000000000000");
        // Filled: sent and waiting for the fills channel.
        ASSERT_TRUE(engine->order_manager().pending_exit());
        EXPECT_TRUE(engine->order_manager().pending_exit()->sent);
        // The wait for a fill starts from the steady clock. The trade's own time, kT0 + 1, must
        // not appear here, as the exit timeout compares against steady time.
        EXPECT_EQ(engine->order_manager().pending_exit()->submitted_at, steady_us());
        EXPECT_TRUE(capture.contains(Level::Info, "exit IOC accepted by exchange, awaiting WebSocket fill confirmation"));
        const auto submitted = capture.with_message("exit IOC submitted, awaiting WebSocket fill confirmation");
        ASSERT_EQ(submitted.size(), 1u);
        EXPECT_EQ(submitted[0].field("side"), direction == Direction::Long ? "long" : "short");
        EXPECT_EQ(submitted[0].field("size"), "0.02");
        EXPECT_EQ(submitted[0].field("exit_order_type"), "ioc_exit");
        const auto records = order_records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].event, "exit_placed");
        EXPECT_EQ(records[0].order_type, "ioc_exit");
        EXPECT_EQ(records[0].reason, "StopLoss");
        // An exit row carries the limit price that was sent, unlike an entry row, which carries
        // the reference price of the intent.
        EXPECT_EQ(records[0].price, direction == Direction::Long ? 49'500.0 : 50'500.0);
    }
}

TEST_F(EngineOrdersTest, ExitRepliesThatAreNotAFill) {
    struct Case {
        const char* name;
        ScriptedGateway::OrderReply reply;
        const char* message;
        // Set where the reply proves that the exchange holds no position. The engine then closes
        // its own position; after the other replies it goes back to Open, so that the stop can
        // fire again.
        bool ghost;
        // Set where the exchange answered with an order status, even a refusal. A transport error
        // or an empty reply counts as a failed submission and does not log the submitted line.
        bool submitted_line;
    };
    const Case cases[] = {
        {"reduce only", std::vector<OrderStatus>{status_error("Reduce only order would increase position.")},
         "ghost position — exchange has no position, forcing closed", true, true},
        {"rejected", std::vector<OrderStatus>{status_error("Order has invalid price.")}, "exit IOC rejected by exchange",
         false, true},
        {"resting", std::vector<OrderStatus>{status_resting()}, "unexpected exit IOC response — treating as no fill",
         false, true},
        {"transport", platform::Error{"connection reset"}, "exit order submission failed", false, false},
        {"empty", std::vector<OrderStatus>{}, "exit order submission failed", false, false},
    };
    for (const Case& c : cases) {
        rebuild();
        Capture capture;
        adopt(Direction::Long, 60'000.0, 0.02);
        gateway->order_replies.push_back(c.reply);
        // 50,000 is under the stop at 54,000, so this one trade fires the exit, sends it, receives
        // the scripted reply and settles the outcome.
        trade(kT0 + 1, 50'000.0);
        ASSERT_EQ(capture.with_message(c.message).size(), 1u) << c.name;
        // Each failure names the wait before the next exit may go out: the first of the back-off.
        EXPECT_EQ(capture.with_message(c.message)[0].field("retry_in_ms"),
                  c.ghost ? std::nullopt : std::optional<std::string>("100"))
            << c.name;
        EXPECT_EQ(capture.with_message("exit IOC submitted, awaiting WebSocket fill confirmation").size(),
                  c.submitted_line ? 1u : 0u)
            << c.name;
        // None of these replies may leave an exit pending: a leftover one would keep waiting for a
        // fill that cannot come.
        EXPECT_FALSE(engine->order_manager().pending_exit()) << c.name;
        // The outcome reached the strategy before the trade was done.
        EXPECT_TRUE(engine->order_manager().events().empty());
        const auto records = order_records();
        if (c.ghost) {
            EXPECT_TRUE(engine->strategy().state().is<PositionState::NoPosition>()) << c.name;
            // The two order rows are the placed exit and a fill at price 0, which stands for a
            // close without a known price. Equity stays at 1000 because neither profit nor fee can
            // be worked out from it.
            ASSERT_EQ(records.size(), 2u);
            EXPECT_EQ(records[1].event, "exit_filled");
            EXPECT_EQ(records[1].fill_price, 0.0);
            EXPECT_EQ(records[1].size, 0.02);
            EXPECT_EQ(engine->equity(), 1000.0);
        } else {
            EXPECT_TRUE(engine->strategy().state().is<PositionState::Open>()) << c.name;
            EXPECT_EQ(records.back().event, "cancelled");
            EXPECT_EQ(records.back().reason, "ExchangeReject");
        }
        if (!c.submitted_line) {
            // A failed submission writes three rows: the placed exit, its rejection and the
            // cancellation that takes the strategy back to Open.
            ASSERT_EQ(records.size(), 3u) << c.name;
            EXPECT_EQ(records[1].event, "rejected");
            EXPECT_EQ(records[1].order_type, "ioc_exit");
        }
    }
}

// Trades 10 ms apart at `price` from `start` for `span`, each arriving 10 ms of steady time
// after the one before; the times at which an order reached the gateway.
std::vector<std::uint64_t> EngineOrdersTest::trade_for(std::uint64_t start, std::uint64_t span, double price) {
    std::vector<std::uint64_t> sent_at;
    for (std::uint64_t t = start; t < start + span; t += 10'000) {
        // Time moves only between trades, so the first trade of a call meets the steady clock
        // where the test left it. Advancing before it would add 10 ms to a wait already running.
        if (t != start) steady->advance(10ms);
        // The count of orders before and after the trade shows whether it caused a submission,
        // including one that the gateway answered with an error.
        const std::size_t before = gateway->orders.size();
        trade(t, price);
        if (gateway->orders.size() > before) sent_at.push_back(t);
    }
    return sent_at;
}

TEST_F(EngineOrdersTest, FailedExitsBackOffWhileTheStopKeepsFiring) {
    Capture capture;
    adopt(Direction::Long, 100.0, 0.5);  // stop at 90
    gateway->standing_order_reply = platform::Error{"HTTP 429 body=rate limited"};
    // The price stays under the stop, so the strategy fires again after each failure. With 1,000
    // trades in 10 s, the back-off is what keeps this from becoming 1,000 requests.
    const std::vector<std::uint64_t> sent_at = trade_for(kT0, 10 * kSecond, 80.0);

    // What the back-off allows in 10 s: 100 ms doubling to 2 s after each failure.
    std::vector<std::uint64_t> waits;
    std::size_t allowed = 1;
    // Builds the waits 100, 200, 400, 800 and 1600 ms, then 2 s each time. Attempts can start at
    // 0, 0.1, 0.3, 0.7, 1.5, 3.1, 5.1, 7.1 and 9.1 s; the next would fall at 11.1 s, past the
    // span, so `allowed` ends at 9.
    for (std::uint64_t at = 0, wait = 100'000;; wait = std::min<std::uint64_t>(wait * 2, 2 * kSecond)) {
        waits.push_back(wait);
        at += wait;
        if (at >= 10 * kSecond) break;
        ++allowed;
    }
    ASSERT_FALSE(sent_at.empty());
    EXPECT_EQ(sent_at[0], kT0);
    EXPECT_LE(sent_at.size(), allowed);
    for (std::size_t i = 1; i < sent_at.size(); ++i) {
        // Never sooner than the back-off, and no later than the next trade after it.
        EXPECT_GE(sent_at[i] - sent_at[i - 1], waits[i - 1]) << i;
        EXPECT_LE(sent_at[i] - sent_at[i - 1], waits[i - 1] + 10'000) << i;
    }
    EXPECT_EQ(capture.with_message("exit order submission failed").size(), sent_at.size());
    EXPECT_EQ(capture.with_message("exit order submission failed").back().field("retry_in_ms"), "2000");
    const auto held = capture.with_message("exit submission held back after failed attempts");
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held[0].level, Level::Debug);
    // The first trade held back comes 10 ms after the failure, which leaves 90 of the 100 ms.
    EXPECT_EQ(held[0].field("wait_ms"), "90");
    // Only the attempts that went out were recorded: placed, rejected, cancelled.
    EXPECT_EQ(order_records().size(), 3 * sent_at.size());
}

TEST_F(EngineOrdersTest, ExitBackoffHonoursRetryAfterAndStartsAfreshAfterAnAcceptedExit) {
    Capture capture;
    adopt(Direction::Long, 100.0, 0.5);
    platform::Error limited{"HTTP 429 body=slow down"};
    limited.retry_after = std::chrono::seconds(1);
    // The queued replies are used up first, in order: two failures, then an accepted exit. The
    // standing reply takes over from the fourth order on.
    gateway->order_replies = {limited, platform::Error{"HTTP 429 body=slow down"},
                              std::vector<OrderStatus>{status_taken()}};
    gateway->standing_order_reply = platform::Error{"connection reset"};
    // Orders go out at 0, 1.0 and 1.2 s. The third is accepted and stays pending, so the trades in
    // the remaining 0.3 s send nothing more.
    std::vector<std::uint64_t> sent_at = trade_for(kT0, 1'500'000, 80.0);
    ASSERT_EQ(sent_at.size(), 3u);
    EXPECT_EQ(sent_at[1] - sent_at[0], kSecond);   // the exchange's wait, not the first 100 ms
    // The longer wait asked for by the exchange replaced the first step but still counted as one
    // failure, so the second failure waits 200 ms and not 100.
    EXPECT_EQ(sent_at[2] - sent_at[1], 200'000u);  // then the schedule goes on
    EXPECT_EQ(capture.with_message("exit order submission failed")[0].field("retry_in_ms"), "1000");
    ASSERT_TRUE(engine->order_manager().pending_exit()->sent);

    // The exchange cancels the accepted IOC unfilled: the stop fires again, and its failure
    // waits the first step of the back-off again.
    own(OrderEvent::OrderCancelled{engine->order_manager().pending_exit()->order_id, CancelReason::ExchangeReject});
    // Attempts fall at 0, 0.1 and 0.3 s. The next wait of 400 ms would end at 0.7 s, beyond the
    // half second, hence three orders. Had the failures before the accepted exit still counted,
    // the first gap would be longer than 100 ms.
    sent_at = trade_for(kT0 + 2 * kSecond, 500'000, 80.0);
    ASSERT_EQ(sent_at.size(), 3u);
    EXPECT_EQ(sent_at[1] - sent_at[0], 100'000u);
    EXPECT_EQ(sent_at[2] - sent_at[1], 200'000u);
}

TEST_F(EngineOrdersTest, AHeldBackExitGoesOutOnTheTickWithoutTrades) {
    warm_up();
    adopt(Direction::Long, 100.0, 0.5);
    gateway->standing_order_reply = platform::Error{"connection reset"};
    const std::uint64_t t = kT0 + 100 * kSecond;
    trade(t, 80.0);  // fails; Open again
    steady->advance(10ms);
    // The strategy is Open again after the failure, so this trade raises a new exit. It is 10 ms
    // into a wait of 100 ms, and the exit stays with the manager while the strategy remains in
    // Exiting.
    trade(t + 10'000, 80.0);  // fires again, held back
    ASSERT_EQ(gateway->orders.size(), 1u);
    ASSERT_TRUE(engine->strategy().state().is<PositionState::Exiting>());
    steady->advance(40ms);
    // Halfway through the wait a tick must not send. The steady clock was already moved by hand,
    // so the ticks here find it up to date and do not advance it again.
    tick(t + 50'000);
    EXPECT_EQ(gateway->orders.size(), 1u);
    steady->advance(50ms);
    // 10 + 40 + 50 ms have passed since the failure, so the tick itself sends the held exit.
    // Without this path an exit would stay unsent for as long as the market is quiet.
    tick(t + 100'000);
    EXPECT_EQ(gateway->orders.size(), 2u);
}

// A trade carries the exchange's time and a tick the local wall clock; the wait is measured on
// neither, so an offset between them neither stretches nor shortens it, and a Retry-After
// counts from the reply that asked for it.
TEST_F(EngineOrdersTest, AHeldBackExitWaitsOnTheSteadyClockWhateverTheEventTimes) {
    struct Case {
        const char* name;
        std::int64_t trades_ahead_us;  // the exchange's trade times minus the local wall clock
        std::optional<std::chrono::milliseconds> retry_after;
        std::chrono::milliseconds reply_takes;
        std::chrono::milliseconds wait;  // from the failed reply to the retry
    };
    // With the local clock 60 s behind, a deadline taken from the trade's time would lie a minute
    // ahead of the ticks and the retry would miss the 3 s window below. With it 1 s ahead, the
    // first tick would already seem late enough.
    const Case cases[] = {
        {"clocks agree", 0, std::nullopt, 0ms, 100ms},
        {"local clock 1 s behind", 1'000'000, std::nullopt, 0ms, 100ms},
        {"local clock 5 s behind", 5'000'000, std::nullopt, 0ms, 100ms},
        {"local clock 60 s behind", 60'000'000, std::nullopt, 0ms, 100ms},
        {"local clock 1 s ahead", -1'000'000, std::nullopt, 0ms, 100ms},
        {"Retry-After: 1", 0, 1s, 0ms, 1000ms},
        {"Retry-After: 1, trades arriving 0.5 s late", -500'000, 1s, 0ms, 1000ms},
        {"Retry-After: 1 in a reply that took 0.5 s", 0, 1s, 500ms, 1000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        warm_up();
        adopt(Direction::Long, 100.0, 0.5);  // stop at 90
        platform::Error refused{"HTTP 429 body=slow down"};
        refused.retry_after = c.retry_after;
        gateway->order_replies = {refused};
        // The reply arrives this long after the order was sent. In the last case a wait counted
        // from the sending would end 500 ms after the reply, not the 1000 ms expected.
        gateway->order_reply_takes = c.reply_takes;
        const std::uint64_t traded_at = kT0 + 100 * kSecond;
        trade(traded_at, 80.0);  // the exit fails
        trade(traded_at, 80.0);  // the same batch fires the stop again: held back
        ASSERT_EQ(gateway->orders.size(), 1u);

        // No trade follows; ticks come every 10 ms on the local wall clock.
        const auto local_at_reply = static_cast<std::uint64_t>(static_cast<std::int64_t>(traded_at) - c.trades_ahead_us +
                                                               std::chrono::microseconds(c.reply_takes).count());
        std::optional<std::int64_t> retried_after_ms;
        // Notes the first 10 ms step at which a second order appears. If none comes within 3 s the
        // value stays empty and the comparison fails, so a retry that never happens is caught too.
        for (std::int64_t elapsed_ms = 10; elapsed_ms <= 3000 && !retried_after_ms; elapsed_ms += 10) {
            steady->advance(10ms);
            tick(local_at_reply + static_cast<std::uint64_t>(elapsed_ms) * 1000);
            if (gateway->orders.size() > 1) retried_after_ms = elapsed_ms;
        }
        EXPECT_EQ(retried_after_ms, c.wait.count());
    }
}

// An exit the order manager still holds is settled by its own checks: the 60 s stuck check,
// were it to revert the strategy to Open first, would leave the exit to be stored as a close
// with no reason.
TEST_F(EngineOrdersTest, TheStuckCheckLeavesAnExitTheOrderManagerHolds) {
    Capture capture;
    const std::uint64_t t = warm_up();
    adopt(Direction::Long, 100.0, 0.5);
    trade(t + kSecond, 80.0);  // accepted; its fill never comes
    ASSERT_TRUE(engine->order_manager().pending_exit()->sent);
    // One jump makes both checks due in the same tick: the manager's own exit check, due after 10
    // s, and the strategy's 60 s check. Smaller steps would let the first settle the exit before
    // the second came due.
    steady->advance(61s);  // no tick for a minute (a suspended machine)
    tick(t + 62 * kSecond);
    EXPECT_TRUE(capture.with_message("strategy stuck in Exiting for >60s, reverting to Open").empty());
    // No position reply was queued, and the gateway then reports none for the coin, so the exit
    // ends as a ghost.
    EXPECT_TRUE(capture.contains(Level::Warn, "exchange confirms no position — ghost exit, forcing NoPosition"));
    std::optional<ClosedTrade> closed;
    for (auto& record : records()) {
        if (auto* trade = std::get_if<ClosedTrade>(&record)) closed = *trade;
    }
    ASSERT_TRUE(closed);
    // The reason comes from the exit the strategy still held when the position closed. A revert to
    // Open beforehand would have lost it.
    EXPECT_EQ(closed->exit_reason, "stop_loss");
}

TEST_F(EngineOrdersTest, AnOrderThatCannotBeValidIsNeverSent) {
    Capture capture;
    // 0.000004 is less than half of the smallest step, 0.00001. The order is refused before it
    // reaches the gateway, and the strategy goes back to Open as after any failed exit.
    adopt(Direction::Long, 100.0, 0.000004);  // rounds to 0 at 5 size decimals
    trade(kT0, 80.0);
    EXPECT_TRUE(gateway->orders.empty());
    const auto failed = capture.with_message("exit order submission failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("error"), "order size 4e-06 rounds to 0 at 5 decimals");
    EXPECT_TRUE(engine->strategy().state().is<PositionState::Open>());

    // An entry at a best ask that is not finite.
    rebuild();
    const SetupSignal signal = setup_signal(Direction::Long);
    // `queue_entry` uses a fixed spread around 100, so this entry is built by hand. The first
    // evaluation starts the 5 s the signal must persist, and the second, 5 s later, queues the
    // intent.
    const SpreadState no_ask{0.0, 100.0, std::numeric_limits<double>::infinity(), 100.0};
    engine->strategy().evaluate_entry(EntryContext{signal, no_ask, SweepOutput{}, 100.0, kT0 - 5 * kSecond, 1000.0, 0.0});
    engine->strategy().evaluate_entry(EntryContext{signal, no_ask, SweepOutput{}, 100.0, kT0, 1000.0, 0.0});
    ASSERT_EQ(engine->strategy().intents().size(), 1u);
    run(engine->execute_intents(kT0));
    EXPECT_TRUE(gateway->orders.empty());
    // 1% on top of infinity is still infinity, so the limit price is refused while the order is
    // being built and nothing is sent.
    EXPECT_EQ(capture.with_message("entry order not submitted — suppressing entries for 30s").at(0).field("error"),
              "order limit price inf is not a finite number above 0");
}

TEST_F(EngineOrdersTest, UnsentExitWhileNotExitingIsRetriedLater) {
    Capture capture;
    adopt(Direction::Long, 100.0, 0.5);
    // Handing the exit to the manager directly leaves the strategy in Open, a mismatch that a
    // normal stop does not produce.
    engine->order_manager().handle_intent(OrderIntent::Exit{ExitReason::StopLoss{}, ExitMethod::Aggressive, 0.5}, kT0);
    run(engine->execute_intents(kT0));
    run(engine->execute_intents(kT0 + 1));
    // Both rounds skip the submission and log it, yet the exit stays pending. It is not dropped,
    // so a later round can send it once the strategy is in Exiting.
    EXPECT_EQ(capture.with_message("exit_needs_submission but strategy not in Exiting state — skipping").size(), 2u);
    EXPECT_TRUE(gateway->orders.empty());
    EXPECT_TRUE(engine->order_manager().pending_exit());
}

TEST_F(EngineOrdersTest, SignalOnlySuppressesEveryIntent) {
    Capture capture;
    engine->set_signal_only(true);
    engine->set_signal_only(true);
    // The call is logged even when the value does not change, hence two lines for two identical
    // calls.
    EXPECT_EQ(capture.with_message("signal_only mode changed").size(), 2u);
    adopt(Direction::Long, 100.0, 0.5);
    tick(kT0 + 5);
    // The trade is below the stop at 90, so the strategy produces an exit. The intent is taken out
    // and logged, but does not reach the order manager and writes no telemetry.
    trade(kT0 + 7, 80.0);
    const auto suppressed = capture.with_message("[signal_only] order intent suppressed");
    ASSERT_EQ(suppressed.size(), 1u);
    EXPECT_EQ(suppressed[0].field("intent"), "Exit { reason: StopLoss, method: Aggressive, size_btc: 0.5 }");
    EXPECT_EQ(suppressed[0].field("ts"), std::to_string(kT0 + 5));  // the local clock's
    EXPECT_TRUE(engine->strategy().intents().empty());
    EXPECT_TRUE(gateway->orders.empty());
    EXPECT_FALSE(engine->order_manager().pending_exit());
    EXPECT_TRUE(records().empty());
}

TEST_F(EngineOrdersTest, FeesProfitTelemetryAndNotifications) {
    Capture capture;
    engine->on_manager_event(OrderEvent::EntryFilled{4, 60'000.0, 0.01, kT0, Direction::Long});
    // The fee rate is 0.000432 of the traded value: 60,000 * 0.01 = 600, and 600 * 0.000432 =
    // 0.2592. It leaves equity at the moment of the fill.
    EXPECT_DOUBLE_EQ(engine->equity(), 1000.0 - 0.2592);
    const auto entry_records = order_records();
    ASSERT_EQ(entry_records.size(), 1u);
    const OrderTelemetry& entry = entry_records[0];
    EXPECT_EQ(entry.event, "entry_filled");
    EXPECT_EQ(entry.side, "long");
    EXPECT_EQ(entry.order_type, "ioc_entry");
    EXPECT_EQ(entry.order_id, 4u);
    EXPECT_EQ(entry.price, 60'000.0);
    EXPECT_EQ(entry.fill_price, 60'000.0);
    EXPECT_EQ(entry.size, 0.01);
    EXPECT_EQ(entry.fill_size, 0.01);
    EXPECT_EQ(entry.reason, "");
    EXPECT_EQ(entry.pattern, "");
    EXPECT_EQ(entry.confidence, "");
    const auto fee_log = capture.with_message("equity updated: entry fee deducted");
    ASSERT_EQ(fee_log.size(), 1u);
    EXPECT_EQ(fee_log[0].field("fee"), "0.2592");
    EXPECT_EQ(fee_log[0].field("equity"), "999.7408");
    auto sent = sent_notifications();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].title, "BTC LONG entry filled");
    EXPECT_EQ(sent[0].body, "$600 @ 60000.00\nSetup: unknown");

    // The exit of that position (as the strategy holds it) at 60,600 for a take profit.
    engine->set_equity(1000.0);
    adopt(Direction::Long, 60'000.0, 0.01, kT0);
    engine->strategy().begin_exit(ExitReason::TakeProfit{100.0}, kT0 + 5);
    (void)engine->strategy().take_intents();
    engine->on_manager_event(OrderEvent::ExitFilled{5, 60'600.0, 0.01, kT0 + 9});
    // The gain is 600 * 0.01 = 6, the exit fee 606 * 0.000432 = 0.261792 and the net 5.738208. The
    // entry fee is not taken again, as equity paid it when the entry filled.
    EXPECT_NEAR(engine->equity(), 1005.738208, 1e-9);
    const auto pnl = capture.with_message("equity updated: exit P&L applied");
    ASSERT_EQ(pnl.size(), 1u);
    EXPECT_EQ(pnl[0].field("pnl"), "6.0000");
    EXPECT_EQ(pnl[0].field("exit_fee"), "0.2618");
    EXPECT_EQ(pnl[0].field("net"), "5.7382");
    sent = sent_notifications();
    ASSERT_EQ(sent.size(), 1u);
    // The message shows the whole trade, with both fees off: 6 - 0.2592 - 0.261792 = 5.479008. The
    // percentage relates to equity of about 1000; against the 600 put in it would be 0.9%.
    EXPECT_EQ(sent[0].title, "BTC LONG exit | +5.48 USDC (+0.5%)");
    EXPECT_EQ(sent[0].body, "$606 | 60000.00 -> 60600.00\nSetup: unknown | Equity: 1005.74");
    EXPECT_TRUE(engine->strategy().state().is<PositionState::NoPosition>());

    const auto all = records();
    ASSERT_EQ(all.size(), 2u);
    const auto& exit = std::get<OrderTelemetry>(all[0]);
    EXPECT_EQ(exit.event, "exit_filled");
    EXPECT_EQ(exit.side, "long");
    EXPECT_EQ(exit.reason, "TakeProfit { favorable_bps: 100.0 }");
    // The row is stamped on the local clock of the last tick; the trade keeps the exchange's times.
    EXPECT_EQ(exit.timestamp, static_cast<std::int64_t>(engine->current_time()));
    const auto& closed = std::get<ClosedTrade>(all[1]);
    EXPECT_EQ(closed.entry_time, static_cast<std::int64_t>(kT0));
    EXPECT_EQ(closed.exit_time, static_cast<std::int64_t>(kT0 + 9));
    EXPECT_EQ(closed.direction, Direction::Long);
    EXPECT_EQ(closed.entry_price, 60'000.0);
    EXPECT_EQ(closed.exit_price, 60'600.0);
    EXPECT_EQ(closed.size_btc, 0.01);
    // The notional is taken at the exit price, 60,600 * 0.01, not at the entry price, which would
    // give 600.
    EXPECT_DOUBLE_EQ(closed.notional, 606.0);
    EXPECT_NEAR(closed.pnl, 5.479008, 1e-9);
    EXPECT_NEAR(closed.fees, 0.2592 + 0.261792, 1e-9);
    // The orders row keeps the debug text; the trades row holds the word the trade log shows.
    EXPECT_EQ(closed.exit_reason, "take_profit");
    EXPECT_FALSE(closed.setup_pattern);
    EXPECT_EQ(closed.coin, "BTC");
}

TEST_F(EngineOrdersTest, ShortLossAndClosesWithoutAPrice) {
    adopt(Direction::Short, 100.0, 2.0);
    engine->on_manager_event(OrderEvent::ExitFilled{1, 101.0, 2.0, kT0 + 1});  // from Open
    // The short loses (101 - 100) * 2 = 2, and the fee on 202 is 0.087264, so equity ends at
    // 997.912736.
    EXPECT_NEAR(engine->equity(), 1000.0 - 2.0 - 0.000432 * 2.0 * 101.0, 1e-12);
    auto sent = sent_notifications();
    ASSERT_EQ(sent.size(), 1u);
    // A losing close is announced with priority 4.
    EXPECT_EQ(sent[0].priority, 4);
    auto all = records();
    // Side and reason are read from the Exiting state. This fill arrived while the position was
    // still Open, so the order row says "unknown" and the trade row has an empty reason.
    EXPECT_EQ(std::get<OrderTelemetry>(all[0]).side, "unknown");  // not Exiting
    EXPECT_EQ(std::get<ClosedTrade>(all[1]).exit_reason, "");

    rebuild();
    adopt(Direction::Long, 100.0, 1.0);
    engine->strategy().begin_exit(ExitReason::StopLoss{}, kT0);
    // Price 0 marks a close whose price nobody reported. Booked as it stands, it would count the
    // whole 100 as lost; instead the entry price is used for the closed trade, with no profit and
    // no fee.
    engine->on_manager_event(OrderEvent::ExitFilled{2, 0.0, 1.0, kT0 + 3});
    EXPECT_EQ(engine->equity(), 1000.0);
    sent = sent_notifications();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].title, "BTC LONG exit | +0.00 USDC (+0.0%)");
    EXPECT_EQ(sent[0].body, "$100 | 100.00 -> 100.00\nSetup: unknown | Equity: 1000.00");
    all = records();
    EXPECT_EQ(std::get<OrderTelemetry>(all[0]).price, 0.0);
    // The order row keeps the 0 it was given, so a close without a price can still be told from
    // one that filled at the entry price.
    EXPECT_EQ(std::get<OrderTelemetry>(all[0]).fill_price, 0.0);
    EXPECT_EQ(std::get<ClosedTrade>(all[1]).exit_price, 100.0);
    EXPECT_EQ(std::get<ClosedTrade>(all[1]).pnl, 0.0);
    EXPECT_EQ(std::get<ClosedTrade>(all[1]).exit_reason, "stop_loss");

    // No position: recorded, nothing booked or announced.
    engine->on_manager_event(OrderEvent::ExitFilled{3, 100.0, 1.0, kT0 + 4});
    EXPECT_EQ(engine->equity(), 1000.0);
    EXPECT_TRUE(sent_notifications().empty());
    all = records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(std::get<OrderTelemetry>(all[0]).side, "unknown");
}

TEST_F(EngineOrdersTest, CancelRecordsCarryTheEngineTime) {
    // The tick at +41 and the trade at +42 differ on purpose: the cancel event has no time of its
    // own, and the row must take the tick's.
    tick(kT0 + 41);
    trade(kT0 + 42, 100.0);
    engine->on_manager_event(OrderEvent::OrderCancelled{9, CancelReason::SignalInvalidated});
    const auto records = order_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].event, "cancelled");
    EXPECT_EQ(records[0].timestamp, static_cast<std::int64_t>(kT0 + 41));  // the last tick's local time
    EXPECT_EQ(records[0].reason, "SignalInvalidated");
    EXPECT_EQ(records[0].side, "");
    EXPECT_EQ(records[0].order_type, "");
}

TEST_F(EngineOrdersTest, ClosedTelemetryChannelLosesOnlyTheRecord) {
    Capture capture;
    // Dropping the receiver closes the channel. The next record then cannot be sent, which is
    // logged with the event's name and must not throw into order handling.
    telemetry.reset();
    engine->on_manager_event(OrderEvent::OrderCancelled{9, CancelReason::EntryTimeout});
    const auto log = capture.with_message("telemetry channel closed: channel closed");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].field("event"), "cancelled");
}

// Own order events are routed by what is pending, not by their order id.
TEST_F(EngineOrdersTest, OwnOrderEventRouting) {
    // Says what the manager holds when the event arrives. EntryCancelling is an entry whose
    // timeout has passed and whose cancel request has been taken, with the outcome still open.
    enum class Pending { None, Entry, EntryCancelling, Exit };
    struct Case {
        const char* name;
        Pending pending;
        OrderEvent event;
        const char* expect;  // what the manager shows afterwards
    };
    // The events carry id 77 although the manager numbers its first order 1, so a match by id
    // would drop them all. Fills are 0.1 of 0.3, which leaves the order pending with its filled
    // size to look at.
    const Case cases[] = {
        {"entry fill", Pending::Entry, OrderEvent::EntryFilled{77, 100.0, 0.1, kT0 + 5, Direction::Long},
         "entry partly filled"},
        {"exit fill", Pending::Exit, OrderEvent::ExitFilled{77, 100.0, 0.1, kT0 + 5}, "exit partly filled"},
        {"exit fill racing our cancel", Pending::EntryCancelling, OrderEvent::ExitFilled{77, 100.0, 0.1, kT0 + 5},
         "entry partly filled"},
        {"cancel confirming ours", Pending::EntryCancelling, OrderEvent::OrderCancelled{77, CancelReason::ExchangeReject},
         "entry finalised"},
        {"cancel from the exchange", Pending::Entry, OrderEvent::OrderCancelled{77, CancelReason::ExchangeReject},
         "entry ioc-cancelled"},
        {"exit cancelled", Pending::Exit, OrderEvent::OrderCancelled{77, CancelReason::ExchangeReject}, "exit cleared"},
        {"nothing pending", Pending::None, OrderEvent::OrderCancelled{77, CancelReason::ExchangeReject}, "dropped"},
    };
    for (const Case& c : cases) {
        rebuild();
        Capture capture;
        trade(kT0, 100.0);
        // Refers into the engine that `rebuild` just made, so it has to be taken anew for each
        // case and must not outlive it.
        OrderManager& manager = engine->order_manager();
        OrderIntent::Enter enter;
        enter.price = 100.0;
        enter.size = 0.3;
        switch (c.pending) {
            case Pending::None:
                // Intents waiting in the strategy show whether the order path ran.
                adopt(Direction::Long, 100.0, 0.3);
                engine->strategy().begin_exit(ExitReason::StopLoss{}, kT0);
                break;
            case Pending::Entry: manager.handle_intent(enter, kT0); break;
            case Pending::EntryCancelling:
                manager.handle_intent(enter, kT0);
                manager.mark_entry_sent();
                // The entry was created at kT0, so exactly 30 s later it times out and asks for a
                // cancel. It has to be marked as sent first, as an unsent entry ends at its
                // timeout without a cancel.
                manager.check_timeouts(kT0 + 30 * kSecond);
                ASSERT_TRUE(manager.take_cancel_request());
                break;
            case Pending::Exit:
                manager.handle_intent(OrderIntent::Exit{ExitReason::StopLoss{}, ExitMethod::Aggressive, 0.3}, kT0);
                manager.mark_exit_accepted(kT0);
                break;
        }
        own(c.event);
        const std::string expect = c.expect;
        if (expect == "entry partly filled") {
            ASSERT_TRUE(manager.pending_entry()) << c.name;
            EXPECT_DOUBLE_EQ(manager.pending_entry()->filled_size, 0.1) << c.name;
        } else if (expect == "exit partly filled") {
            ASSERT_TRUE(manager.pending_exit()) << c.name;
            EXPECT_DOUBLE_EQ(manager.pending_exit()->filled_size, 0.1) << c.name;
        } else if (expect == "entry finalised") {
            EXPECT_FALSE(manager.pending_entry()) << c.name;
            // The reason is the timeout that led us to cancel, not the ExchangeReject in the
            // event, which merely confirms it.
            EXPECT_EQ(order_records().back().reason, "EntryTimeout") << c.name;
        } else if (expect == "entry ioc-cancelled") {
            // A cancel we did not ask for does not end the entry at once. The manager notes when
            // it came and keeps the order pending.
            ASSERT_TRUE(manager.pending_entry()) << c.name;
            EXPECT_EQ(manager.pending_entry()->ioc_cancelled_at, steady_us()) << c.name;  // the engine's time
        } else if (expect == "exit cleared") {
            EXPECT_FALSE(manager.pending_exit()) << c.name;
            EXPECT_EQ(order_records().back().reason, "ExchangeReject") << c.name;
        } else {
            EXPECT_TRUE(capture.contains(Level::Debug, "dropping duplicate OrderCancelled (no matching pending order)"));
            // The exit intent is still waiting in the strategy. Had the dropped event gone on to
            // the order path, that intent would have been taken out.
            EXPECT_EQ(engine->strategy().intents().size(), 1u);
        }
        // The line belongs to the one case where a fill labelled as an exit arrives while our own
        // entry is being cancelled.
        EXPECT_EQ(capture.with_message("fill raced cancel — routing as entry fill").size(),
                  std::string(c.name) == "exit fill racing our cancel" ? 1u : 0u);
    }
}

TEST_F(EngineOrdersTest, TimedOutEntryIsCancelledByClientOrderId) {
    Capture capture;
    const std::uint64_t t = warm_up();
    OrderIntent::Enter enter;
    enter.price = 100.0;
    enter.size = 0.3;
    // Stamped with steady time because the timeouts are judged on that clock. A time near kT0
    // would not compare with it.
    engine->order_manager().handle_intent(enter, steady_us());
    engine->order_manager().mark_entry_sent();
    gateway->cancel_replies.push_back(platform::Error{"HTTP 500 body=oops"});
    steady->advance(30s);
    // The entry is exactly 30 s old, the configured timeout, so this tick sends the cancel for
    // asset 3 under the client order id.
    tick(t + 30 * kSecond);
    ASSERT_EQ(gateway->cancels.size(), 1u);
    EXPECT_EQ(gateway->cancels[0].first, 3u);
    EXPECT_EQ(gateway->cancels[0].second.text(), "0x01000000000000000000000000000000");
    EXPECT_EQ(capture.with_message("cancelling timed-out entry order on exchange")[0].field("cloid"),
              "0x01000000000000000000000000000000");
    EXPECT_EQ(capture.with_message("failed to cancel timed-out entry on exchange")[0].field("error"),
              "HTTP 500 body=oops");
    // The failed cancel does not undo the request. The entry remains pending as one being
    // cancelled, and the later position check can still settle it.
    EXPECT_TRUE(engine->order_manager().pending_entry()->cancel_requested);
}

TEST_F(EngineOrdersTest, EntryPositionCheck) {
    struct Case {
        const char* name;
        Direction direction;
        ScriptedGateway::PositionsReply reply;
        // Only its presence is used: when set, the test expects an adopted fill and compares the
        // price with 101.5 directly.
        std::optional<OrderEvent> expect;  // EntryFilled, else a timeout
        const char* message;
    };
    // The ETH position comes first, so the engine has to pick the entry by coin. Taking the first
    // one would adopt 3 at 2000.
    const auto positions = [](std::string szi, std::optional<std::string> px) {
        return ScriptedGateway::PositionsReply(std::vector<ExchangePosition>{
            {"ETH", "3", std::string("2000")}, {"BTC", std::move(szi), std::move(px)}});
    };
    // A position is adopted only if it has a readable size worth counting and an entry price.
    // 0.00000001 passes for none, and so does a price of 0. 1e400 is beyond the range of a double
    // and counts as unreadable, so it takes the failure path.
    const Case cases[] = {
        {"silent fill", Direction::Long, positions("0.3", "101.5"), OrderEvent::EntryFilled{1, 101.5, 0.3, 0, Direction::Long},
         "exchange confirms position — silent fill detected, adopting"},
        {"tiny", Direction::Long, positions("0.00000001", "101.5"), std::nullopt,
         "exchange confirms no position — genuine entry timeout"},
        {"no entry price", Direction::Short, positions("-0.5", "0"), std::nullopt,
         "exchange confirms no position — genuine entry timeout"},
        // Read as 0 an unreadable size or entry price would pass for no position.
        {"unreadable", Direction::Short, positions("abc", "1"), std::nullopt,
         "failed to verify exchange position on entry timeout — treating as cancelled"},
        {"entry price no double holds", Direction::Short, positions("-0.3", "1e400"), std::nullopt,
         "failed to verify exchange position on entry timeout — treating as cancelled"},
        {"size no double holds", Direction::Short, positions("-1e400", "1"), std::nullopt,
         "failed to verify exchange position on entry timeout — treating as cancelled"},
        {"query failed", Direction::Long, platform::Error{"timed out"}, std::nullopt,
         "failed to verify exchange position on entry timeout — treating as cancelled"},
    };
    for (const Case& c : cases) {
        rebuild();
        Capture capture;
        const std::uint64_t t = warm_up();
        OrderIntent::Enter enter;
        enter.direction = c.direction;
        enter.price = 100.0;
        enter.size = 0.3;
        engine->order_manager().handle_intent(enter, steady_us());
        engine->order_manager().mark_entry_sent();
        gateway->position_replies.push_back(c.reply);
        steady->advance(30s);
        // At 30 s the cancel goes out; the exchange is asked about its position 10 s after that.
        // At 39.9 s there must be no query yet, and at 40 s exactly one.
        tick(t + 30 * kSecond);  // cancel asked for
        steady->advance(9'900ms);
        tick(t + 40 * kSecond - 100'000);
        EXPECT_TRUE(gateway->position_queries.empty()) << c.name;
        steady->advance(100ms);
        tick(t + 40 * kSecond);
        ASSERT_EQ(gateway->position_queries.size(), 1u) << c.name;
        EXPECT_FALSE(gateway->position_queries[0]) << c.name;  // main DEX
        EXPECT_EQ(capture.with_message("entry timed out with no fills — querying exchange to check for silent fill")[0]
                      .field("elapsed_ms"),
                  "40000");
        EXPECT_EQ(capture.with_message(c.message).size(), 1u) << c.name;
        EXPECT_FALSE(engine->order_manager().pending_entry()) << c.name;
        const auto records = order_records();
        if (c.expect) {
            EXPECT_EQ(records.back().event, "entry_filled") << c.name;
            EXPECT_EQ(records.back().fill_price, 101.5);
            // The row is stamped on the local clock of the tick that found it.
            EXPECT_EQ(records.back().timestamp, static_cast<std::int64_t>(t + 40 * kSecond));
        } else {
            EXPECT_EQ(records.back().event, "cancelled") << c.name;
            // Whether the exchange reported no position or could not be asked, the entry ends as a
            // timeout, so a failed query does not leave it pending for good.
            EXPECT_EQ(records.back().reason, "EntryTimeout") << c.name;
        }
    }
}

TEST_F(EngineOrdersTest, ExitPositionCheckAndOtherDexQueries) {
    struct Case {
        const char* name;
        ScriptedGateway::PositionsReply reply;
        const char* message;
        bool ghost;
    };
    // The close is forced only when the reply was read in full and shows no position in the coin.
    // Text that does not read as a plain decimal number, including "0.5 " and "0x1p-1", counts as
    // a failed query, which leaves the position open and under its stop.
    const Case cases[] = {
        {"coin missing", std::vector<ExchangePosition>{{"xyz:ETH", "1", std::nullopt}},
         "exchange confirms no position — ghost exit, forcing NoPosition", true},
        {"still held", std::vector<ExchangePosition>{{"xyz:GOLD", "0.5", std::string("100")}},
         "exit timed out, exchange still has position — reverting to Open", false},
        {"query failed", platform::Error{"HTTP 429 body="},
         "failed to verify exchange position on exit timeout — reverting to Open", false},
        // Read as 0 it would pass for no position and force a ghost exit while one is held.
        {"size no double holds", std::vector<ExchangePosition>{{"xyz:GOLD", "1e400", std::string("100")}},
         "failed to verify exchange position on exit timeout — reverting to Open", false},
        {"size empty", std::vector<ExchangePosition>{{"xyz:GOLD", "", std::string("100")}},
         "failed to verify exchange position on exit timeout — reverting to Open", false},
        {"size with a trailing blank", std::vector<ExchangePosition>{{"xyz:GOLD", "0.5 ", std::string("100")}},
         "failed to verify exchange position on exit timeout — reverting to Open", false},
        {"size not a number", std::vector<ExchangePosition>{{"xyz:GOLD", "NaN", std::string("100")}},
         "failed to verify exchange position on exit timeout — reverting to Open", false},
        {"size in hexadecimal", std::vector<ExchangePosition>{{"xyz:GOLD", "0x1p-1", std::string("100")}},
         "failed to verify exchange position on exit timeout — reverting to Open", false},
    };
    for (const Case& c : cases) {
        rebuild("xyz:GOLD");
        Capture capture;
        adopt(Direction::Long, 100.0, 0.5);
        // The position is adopted first, but prices around 100 stay clear of its stop at 90, so
        // the warm-up does not start an exit by itself.
        const std::uint64_t t = warm_up(100.0);
        engine->strategy().begin_exit(ExitReason::StopLoss{}, t);
        run(engine->execute_intents(t));  // accepted: waits for fills
        ASSERT_TRUE(engine->order_manager().pending_exit()->sent);
        gateway->position_replies.push_back(c.reply);
        steady->advance(9'900ms);
        // Counted from the accepted exit, the check is due at 10 s: none at 9.9 s, one at 10 s.
        tick(t + 9'900'000);
        EXPECT_TRUE(gateway->position_queries.empty());
        steady->advance(100ms);
        tick(t + 10'000'000);
        ASSERT_EQ(gateway->position_queries.size(), 1u) << c.name;
        // The part of the coin before the colon names the DEX to ask. A coin without a prefix is
        // looked up on the main one, as the entry check shows.
        EXPECT_EQ(gateway->position_queries[0], "xyz") << c.name;
        EXPECT_EQ(capture.with_message(c.message).size(), 1u) << c.name;
        // The exit is cleared in either outcome. After a revert to Open the stop must be free to
        // raise a new one.
        EXPECT_FALSE(engine->order_manager().pending_exit());
        if (c.ghost) {
            EXPECT_TRUE(engine->strategy().state().is<PositionState::NoPosition>()) << c.name;
        } else {
            EXPECT_TRUE(engine->strategy().state().is<PositionState::Open>()) << c.name;
        }
    }
}

TEST_F(EngineOrdersTest, ReconciliationAdoptsAndForceCloses) {
    Capture capture;
    // The sign of the size gives the direction: -0.25 at an entry price of 100 is adopted as a
    // short.
    handle(EngineEvent::Equity{1234.5, kT0, -0.25, 100.0});
    EXPECT_EQ(engine->equity(), 1234.5);
    const auto adopted = capture.with_message("reconciliation: adopted exchange position");
    ASSERT_EQ(adopted.size(), 1u);
    EXPECT_EQ(adopted[0].field("direction"), "Short");
    EXPECT_EQ(snapshots->version(), 0u);  // the equity event publishes nothing

    engine->strategy().begin_exit(ExitReason::StopLoss{}, kT0);  // Exiting: busy
    // The exchange reports no position while our exit is under way. Its fill may still be on the
    // way, so reconciliation must not close the position first.
    handle(EngineEvent::Equity{1234.5, kT0 + 1, 0.0, 0.0});
    EXPECT_TRUE(engine->strategy().state().is<PositionState::Exiting>());
}

TEST_F(EngineOrdersTest, ForceCloseQueuesTheGhostExitForTheNextDrain) {
    Capture capture;
    adopt(Direction::Long, 100.0, 0.5);
    // Gives the manager an exit while the strategy stays Open, so reconciliation is not held back
    // and the forced close takes over the pending order.
    engine->order_manager().handle_intent(OrderIntent::Exit{ExitReason::StopLoss{}, ExitMethod::Aggressive, 0.5}, kT0);
    handle(EngineEvent::Equity{990.0, kT0 + 1, 0.0, 0.0});
    EXPECT_TRUE(capture.contains(Level::Warn, "reconciliation: force-closed local position (exchange has none)"));
    // The equity event queues the fill but does not deliver it to the strategy. It uses the
    // pending exit's id 1 and the full size 0.5, with price 0 because none is known.
    ASSERT_EQ(engine->order_manager().events().size(), 1u);
    EXPECT_EQ(engine->order_manager().events()[0], OrderEvent(OrderEvent::ExitFilled{1, 0.0, 0.5, kT0 + 1}));
}

TEST_F(EngineOrdersTest, AdoptionAtStartUp) {
    Capture capture;
    // With no equity the leverage has nothing to be divided by; it must come out as 0, checked
    // below, and not as infinity.
    engine->set_equity(0.0);
    adopt(Direction::Flat, 100.0, 1.0);
    // A flat direction means there is nothing to adopt, so the call returns without a log line.
    EXPECT_TRUE(capture.records().empty());
    // 50 bps of 200 is 1, and the stop of a short lies above its entry, at 201. The amount at risk
    // is 1 * 0.5 = 0.5.
    adopt(Direction::Short, 200.0, 0.5, kT0, 50.0);
    const auto* open = engine->strategy().state().get<PositionState::Open>();
    ASSERT_TRUE(open);
    EXPECT_DOUBLE_EQ(open->position.current_stop, 201.0);
    EXPECT_DOUBLE_EQ(open->position.params.stop_loss_amount, 0.5);
    EXPECT_EQ(open->position.params.leverage_used, 0.0);
    EXPECT_EQ(capture.with_message("adopting existing exchange position on startup")[0].field("stop_price"), "201.0");
}

TEST_F(EngineOrdersTest, MarketDataHandlersPublishStampedWithTheLocalClock) {
    // The local clock 5 minutes behind the exchange's: every snapshot, whatever event published
    // it, carries the local time of the last tick, so the stored rows of a run share one clock.
    const std::uint64_t local = kT0 - 300 * kSecond;
    tick(local);
    handle(EngineEvent::Bbo{kT0, 100.00, 100.05});
    EXPECT_NEAR(engine->spread().spread_bps, 0.05 / 100.025 * 10'000.0, 1e-12);
    EXPECT_EQ(engine->spread().mid, 100.025);
    EXPECT_EQ(snapshots->value().timestamp, local);
    // An empty quote makes the mid 0, and the spread has to stay 0 instead of becoming 0 / 0.
    handle(EngineEvent::Bbo{kT0 + 1, 0.0, 0.0});
    EXPECT_EQ(engine->spread().spread_bps, 0.0);
    handle(EngineEvent::Book{{{99.0, 1.0, 1}}, {{101.0, 1.0, 1}}, kT0 + 2});
    EXPECT_EQ(snapshots->value().timestamp, local);
    handle(EngineEvent::AssetCtx{local + 50'000, 1000.0, 0.0001});
    handle(EngineEvent::CandleClosed{kT0 + 3, 100.0, 2});
    // Five events published at 2 versions each: two quotes, the book, the asset context and the
    // candle. The tick at the start published nothing, as the engine is not warmed up.
    EXPECT_EQ(snapshots->version(), 10u);
    EXPECT_EQ(snapshots->value().timestamp, local);
    // The last field of the candle event picks the RSI by its index, so this close is counted by
    // the third one.
    EXPECT_EQ(engine->rsi()[2].close_count, 1u);
    trade(kT0 + 4, 100.0);
    // A trade carries the exchange's time and must not move the local clock, which ticks alone
    // set.
    EXPECT_EQ(engine->current_time(), local);
}

TEST(Rsi14Test, FirstValueAtTheFourteenthClose) {
    Rsi14 rising;
    // 13 closes, 101 to 113, give 12 changes, so the value stays at the neutral 50. The 14th gives
    // the first result, 100, as there were no losses.
    for (int i = 1; i <= 13; ++i) rising.on_close(100.0 + i);
    EXPECT_EQ(rising.value, 50.0);
    rising.on_close(114.0);
    EXPECT_EQ(rising.value, 100.0);

    Rsi14 flat;
    for (int i = 0; i < 14; ++i) flat.on_close(100.0);
    // With neither gains nor losses the ratio would be 0 / 0. The case of no losses is decided
    // first, and a flat series reads 100 like a rising one.
    EXPECT_EQ(flat.value, 100.0);

    Rsi14 mixed;
    // The first 14 closes seed the averages and the 15th adds one smoothing step. Gain is then 7.5
    // / 14 = 0.5357 and loss 5.5714 / 14 = 0.3980, which makes the value about 57.38. The seed
    // divides by 14 although 14 closes have only 13 changes.
    const double closes[] = {10, 11, 10, 11, 10, 11, 10, 11, 10, 11, 10, 11, 10, 11, 12};
    for (double c : closes) mixed.on_close(c);
    // 13 changes: 7 gains and 6 losses of 1, each /14; then one Wilder step with a gain of 1.
    const double gain = (7.0 / 14.0 * 13.0 + 1.0) / 14.0;
    const double loss = (6.0 / 14.0 * 13.0) / 14.0;
    EXPECT_DOUBLE_EQ(mixed.value, 100.0 - 100.0 / (gain / loss + 1.0));
}

TEST_F(EngineOrdersTest, RsiWarmUpPublishesNothingAndLogsOnce) {
    Capture capture;
    std::vector<double> closes;
    for (int i = 0; i < 100; ++i) closes.push_back(100.0 + (i % 3));
    // The lists run from 1 minute to 30 minutes in the order of the RSI array. An empty one is
    // allowed and leaves its RSI at 50 with no closes counted.
    engine->warm_up_rsi(closes, {}, {1.0}, {});
    EXPECT_EQ(engine->rsi()[0].close_count, 100u);
    // The closes repeat 100, 101, 102 and end on a drop from 102 to 100, which pulls the smoothed
    // value off 50.
    EXPECT_NE(engine->rsi()[0].value, 50.0);
    EXPECT_EQ(engine->rsi()[1].close_count, 0u);
    EXPECT_EQ(snapshots->version(), 0u);
    const auto log = capture.with_message("RSI14 processors warmed up from historical candle data");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].field("candles_1m"), "100");
    EXPECT_EQ(log[0].field("candles_15m"), "1");
    EXPECT_EQ(log[0].field("rsi14_5m"), "50.00");
}

}  // namespace
}  // namespace engine_test
