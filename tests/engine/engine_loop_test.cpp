/*
 * Exercises the engine's work around its orders: publishing snapshots, the warm-up gate, the
 * once-a-second work, the heartbeat, the feed watchdog and the pause after a failed entry. A test
 * feeds trades, quotes, books or ticks through the fixture, then reads the snapshot channel,
 * captured log lines or the engine's own accessors. Trades bring their own times, while intervals
 * are measured on the manual steady clock, which the fixture's `tick` moves along with the wall
 * time it is given. The first tick sets the reference for that, so tests send one before they
 * measure an interval.
 */
#include "tests/engine/engine_fixture.hpp"

#include "platform/log/capture.hpp"

namespace engine_test {
namespace {

using platform::log::Capture;
using platform::log::Level;

class EngineLoopTest : public EngineFixture {};

// The fixture subscribes before it sends any event, so the reader must find usable defaults at
// once. Version 0 shows that nothing was published, and both RSI values rest at the neutral 50.
TEST_F(EngineLoopTest, InitialSnapshotBeforeAnyPublish) {
    const EngineSnapshot s = snapshots->value();
    EXPECT_EQ(snapshots->version(), 0u);
    EXPECT_EQ(s.timestamp, 0u);
    EXPECT_EQ(s.position_state, "no_position");
    EXPECT_EQ(s.direction, Direction::Flat);
    EXPECT_EQ(s.vol_regime, VolRegime::Low);
    EXPECT_EQ(s.signal.trend_filter, TrendFilter::Ranging);
    EXPECT_FALSE(s.signal.setup);
    EXPECT_FALSE(s.warmed_up);
    EXPECT_EQ(s.rsi14_1m, 50.0);
    EXPECT_EQ(s.rsi14_30m, 50.0);
}

TEST_F(EngineLoopTest, WarmUpGateAndProgressLog) {
    Capture capture;
    tick(kT0);  // no trade yet: no progress line
    EXPECT_TRUE(capture.with_message("warmup progress").empty());

    // With 499 trades cdm and vpin are ready but volatility is not; the next trade, further down,
    // completes the warm-up. The last index, 498, is even, so the last price is 100.01.
    std::uint64_t t = kT0;
    for (int i = 0; i < 499; ++i) {
        t = kT0 + static_cast<std::uint64_t>(i) * 10'000;
        trade(t, 100.0 + (i % 2 ? -0.01 : 0.01), 0.5, i % 2 ? TradeSide::Sell : TradeSide::Buy);
    }
    EXPECT_FALSE(engine->warmed_up());
    // Before warm-up trades publish nothing, ticks neither; a best bid and offer does.
    EXPECT_EQ(snapshots->version(), 0u);
    tick(t + 1);
    const auto first = capture.with_message("warmup progress");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].field("volatility"), "warming");
    EXPECT_EQ(first[0].field("cdm"), "ready");
    EXPECT_EQ(first[0].field("vpin"), "ready");
    EXPECT_EQ(first[0].field("price"), "100.01");
    // Progress lines keep 10 s between them: 9,999,999 µs after the first one nothing is added,
    // one microsecond later the second appears.
    tick(t + 1 + 9'999'999);
    EXPECT_EQ(capture.with_message("warmup progress").size(), 1u);
    tick(t + 1 + 10'000'000);
    EXPECT_EQ(capture.with_message("warmup progress").size(), 2u);
    EXPECT_EQ(snapshots->version(), 0u);
    handle(EngineEvent::Bbo{t + 2, 100.0, 100.05});
    // One publish moves the version by 2. The quote brings it to 2, and the two warmed trades
    // below bring it to 2 + 2 * 2 = 6.
    EXPECT_EQ(snapshots->version(), 2u);
    // Nothing resets the trade count before warm-up.
    EXPECT_EQ(snapshots->value().event_rate, 499u);

    trade(t + 20'000'000, 100.0);
    EXPECT_TRUE(engine->warmed_up());
    trade(t + 20'000'001, 100.0);
    EXPECT_EQ(capture.with_message("Engine warmed up -- scoring and execution enabled").size(), 1u);
    EXPECT_EQ(snapshots->version(), 6u);  // both warmed trades publish
    EXPECT_TRUE(snapshots->value().warmed_up);
}

TEST_F(EngineLoopTest, FirstWarmedTickRunsTheSecondAndTheHeartbeat) {
    Capture capture;
    adopt(Direction::Long, 100.0, 0.01);
    handle(EngineEvent::Bbo{kT0, 100.0, 100.04});
    // An adopted position before the first trade: nothing is known of its result yet.
    EXPECT_EQ(snapshots->value().favorable_bps, 0.0);
    EXPECT_EQ(snapshots->value().entry_price, 100.0);
    // Warm-up ends on the 500th trade, whose index 499 is odd, so the last price is 100.99 and the
    // long from 100 stands at 99 bps.
    const std::uint64_t t = warm_up(101.0);
    EXPECT_TRUE(snapshots->value().warmed_up);
    EXPECT_EQ(snapshots->value().timestamp, 0u);  // stamped by the local clock, which no tick told yet
    EXPECT_EQ(snapshots->value().position_state, "open");
    EXPECT_NEAR(snapshots->value().favorable_bps, (101.0 - 0.01 - 100.0) / 100.0 * 10'000.0, 1e-6);

    tick(t + 50'000);
    EXPECT_EQ(engine->trades_this_second(), 0u);  // the second's work ran and reset it
    const auto beats = capture.with_message("heartbeat");
    ASSERT_EQ(beats.size(), 1u);
    // The order of the fields is checked along with their text. The spread comes from the quote
    // above: 0.04 / 100.02 * 10,000 = 3.9992, shown as 4.00.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"price", "100.99"},       {"signal", "Flat"},       {"setup", "none"},
        {"equity", "1000.0000"},   {"vol_regime", std::string(display_name(snapshots->value().vol_regime))},
        {"spread_bps", "4.00"},    {"rsi14_1m", "50.0"},     {"rsi14_5m", "50.0"},
        {"position", "open"},      {"pos_dir", "long"},      {"pos_size", "0.01000"},
        {"pos_entry", "100.0"},    {"pos_pnl_bps", "99.0"}};
    ASSERT_EQ(beats[0].fields.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(beats[0].fields[i].first, expected[i].first);
        EXPECT_EQ(beats[0].fields[i].second, expected[i].second) << expected[i].first;
    }
    tick(t + 50'000 + 29'999'999);
    EXPECT_EQ(capture.with_message("heartbeat").size(), 1u);
    tick(t + 50'000 + 30'000'000);
    EXPECT_EQ(capture.with_message("heartbeat").size(), 2u);
}

TEST_F(EngineLoopTest, PriceVelocityFromTheEmaOncePerSecond) {
    std::uint64_t t = warm_up(100.0);
    // Recompute the engine's price EMA from the same trades.
    double ema = 0.0;
    {
        bool first = true;
        // Walks the same indices and prices as `warm_up`, up to and including the trade at `t`.
        // The first price seeds the average; later ones weigh 2 / (200 + 1).
        for (int i = 0; kT0 + static_cast<std::uint64_t>(i) * 10'000 <= t; ++i) {
            const double px = 100.0 + (i % 2 == 0 ? 0.01 : -0.01);
            ema = first ? px : (1.0 - 2.0 / 201.0) * ema + 2.0 / 201.0 * px;
            first = false;
        }
    }
    tick(t + 1);  // first second: sets the reference only
    EXPECT_EQ(engine->price_velocity_bps(), 0.0);
    const double reference = ema;
    for (int i = 0; i < 10; ++i) {
        trade(t + 100'000 + static_cast<std::uint64_t>(i), 101.0);
        ema = (1.0 - 2.0 / 201.0) * ema + 2.0 / 201.0 * 101.0;
    }
    tick(t + 1 + 2 * kSecond);
    // The reference was taken 2 s earlier, so the relative change in bps is divided by 2 to give a
    // rate per second.
    EXPECT_DOUBLE_EQ(engine->price_velocity_bps(), (ema - reference) / reference * 10'000.0 / 2.0);
}

TEST_F(EngineLoopTest, FeedWatchdogCountsSilentSeconds) {
    Capture capture;
    const std::uint64_t t = warm_up();
    tick(t + 1);  // the first second saw trades
    EXPECT_EQ(engine->stale_seconds(), 0u);
    std::uint64_t now = t + 1;
    // Silence counts from the second tick on. At 30 the feed turns stale and entries are barred;
    // reminders come at multiples of 60, so 74 seconds hold one error and one reminder.
    for (int second = 1; second <= 74; ++second) {
        now += kSecond;
        tick(now);
        if (second == 29) {
            EXPECT_FALSE(engine->feed_stale());
            EXPECT_TRUE(engine->entry_decision_allowed(now));
        }
        if (second == 30) {
            EXPECT_TRUE(engine->feed_stale());
            EXPECT_FALSE(engine->entry_decision_allowed(now));
        }
    }
    const auto dead = capture.with_message("no trades received for 30 seconds — feed may be dead");
    ASSERT_EQ(dead.size(), 1u);
    EXPECT_EQ(dead[0].level, Level::Error);
    EXPECT_EQ(dead[0].field("streak"), "30");
    const auto stale = capture.with_message("feed still stale, waiting for reconnect");
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].field("streak"), "60");

    // A single trade within the next second ends the streak. The log line keeps the 74 seconds
    // that the counter drops.
    trade(now + 500'000, 100.0);
    now += kSecond;
    tick(now);
    const auto recovered = capture.with_message("feed recovered — trades flowing again");
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].field("stale_seconds"), "74");
    EXPECT_EQ(engine->stale_seconds(), 0u);
    EXPECT_FALSE(engine->feed_stale());

    // The count starts from 0 again, so this silence adds reminders at 60 and 120 to the earlier
    // one, three in total.
    for (int second = 1; second <= 120; ++second) tick(now + static_cast<std::uint64_t>(second) * kSecond);
    const auto again = capture.with_message("feed still stale, waiting for reconnect");
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[1].field("streak"), "60");
    EXPECT_EQ(again[2].field("streak"), "120");
}

// The wall clock stepped 10 s into a silent minute and a bit: the second's work (here the feed
// watchdog's count) and the heartbeat keep the steady clock's pace, neither stopping for the
// length of a backward step nor rushing after a forward one.
TEST_F(EngineLoopTest, AWallClockStepNeitherStopsNorRushesTheSecondOrTheHeartbeat) {
    const std::int64_t minute = 60 * static_cast<std::int64_t>(kSecond);
    for (const std::int64_t step : {-minute, -60 * minute, 60 * minute}) {
        SCOPED_TRACE(step);
        rebuild();
        Capture capture;
        std::uint64_t wall = warm_up() + 100'000;
        // Sent directly, because the fixture's `tick` would carry a forward step of the wall clock
        // over to the steady clock.
        handle(EngineEvent::Tick{wall});
        // 700 steps of 100 ms make 70 s of steady time, and the wall clock jumps at step 100. The
        // tick before the loop took in the warm-up trades, so the silent count ends at exactly 70.
        for (int n = 1; n <= 700; ++n) {
            steady->advance(std::chrono::milliseconds(100));
            wall += 100'000;
            if (n == 100) wall = static_cast<std::uint64_t>(static_cast<std::int64_t>(wall) + step);
            handle(EngineEvent::Tick{wall});
        }
        EXPECT_EQ(engine->stale_seconds(), 70u);
        EXPECT_EQ(capture.with_message("heartbeat").size(), 3u);  // at 0, 30 and 60 s
    }
}

TEST_F(EngineLoopTest, EntrySuppressedForThirtySecondsAfterAFailedSubmission) {
    Capture capture;
    const std::uint64_t t = warm_up();
    gateway->order_replies.push_back(platform::Error{"connection refused"});
    queue_entry(Direction::Long, t);
    run(engine->execute_intents(t));
    const std::uint64_t failed_at = steady_us();
    EXPECT_EQ(engine->entry_failed_at(), failed_at);
    const auto failed = capture.with_message("entry order not submitted — suppressing entries for 30s");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("error"), "connection refused");
    // The failed entry stays pending and unsent until its timeout ends it.
    ASSERT_TRUE(engine->order_manager().pending_entry());
    EXPECT_FALSE(engine->order_manager().pending_entry()->sent);
    // Ends the pending entry by its own 30 s timeout, so that the two checks below turn on the
    // pause after the failure.
    engine->order_manager().check_timeouts(failed_at + 30 * kSecond);
    (void)engine->order_manager().take_events();
    EXPECT_FALSE(engine->entry_decision_allowed(failed_at + 29'999'999));
    EXPECT_TRUE(engine->entry_decision_allowed(failed_at + 30'000'000));
}

TEST_F(EngineLoopTest, SetupEvaluationOnlyAfterAFlagWasRaised) {
    std::uint64_t t = warm_up();
    tick(t + 1);
    for (int i = 0; i < 20 && !engine->pending_changes().any(); ++i) trade(t + 2 + i, 100.0 + i, 3.0);
    ASSERT_TRUE(engine->pending_changes().any());
    // The next second's work evaluates the setup and clears the flags. Without a new flag the
    // following second must leave the signal and its timestamp alone.
    tick(t + 1 + kSecond);
    const std::uint64_t evaluated_at = steady_us();  // the evaluation runs on the steady clock
    EXPECT_EQ(engine->evaluator().signal().timestamp, evaluated_at);
    EXPECT_FALSE(engine->pending_changes().any());
    tick(t + 1 + 2 * kSecond);  // a quiet second: the signal stays
    EXPECT_EQ(engine->evaluator().signal().timestamp, evaluated_at);
}

TEST_F(EngineLoopTest, BookFlagsOnlyAfterWarmUp) {
    for (int i = 0; i < 40; ++i) {
        EngineEvent::Book book;
        book.ts_us = kT0 + static_cast<std::uint64_t>(i);
        const double bid = i % 2 ? 5.0 : 0.5;  // the imbalance swings from side to side
        book.bids = {{99.0, bid, 1}};
        book.asks = {{101.0, 5.5 - bid, 1}};
        handle(book);
    }
    EXPECT_FALSE(engine->pending_changes().book[0] || engine->pending_changes().book[1]);
    // No trade was sent, so the engine is not warmed up: the 40 books still publish, 40 * 2 = 80,
    // but raise no book flag.
    EXPECT_EQ(snapshots->version(), 80u);
}

TEST_F(EngineLoopTest, HandlerFailuresAreLoggedAndTheEngineGoesOn) {
    Capture capture;
    adopt(Direction::Long, 100.0, 0.5);
    gateway->throw_on_order = true;
    // The stop lies 1000 bps under 100, at 90. The fixture's `run` rethrows whatever leaves the
    // handler, so an exception the engine let through would fail the test here.
    trade(kT0 + 1, 80.0);  // below the stop: the exit submission throws
    const auto failed = capture.with_message("event handler failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, Level::Error);
    EXPECT_EQ(failed[0].field("event"), "Trade");
    const auto published = snapshots->version();
    handle(EngineEvent::Bbo{kT0 + 2, 79.0, 81.0});
    EXPECT_GT(snapshots->version(), published);
    EXPECT_EQ(engine->spread().bid, 79.0);
}

}  // namespace
}  // namespace engine_test
