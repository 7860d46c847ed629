// The engine's order path against the fake exchange over TLS: signed actions as the exchange
// receives them, its replies, and the account query of the position checks.

#include "core/engine/engine.hpp"
#include "core/orders/client_gateway.hpp"
#include "platform/exchange/signer.hpp"
#include "platform/exchange_client/exchange_client.hpp"
#include "platform/log/capture.hpp"
#include "platform/text/float_text.hpp"
#include "platform/env/environment.hpp"
#include "platform/runtime/manual_time.hpp"
#include "tests/support/fake_exchange.hpp"
#include "tests/support/fake_push_server.hpp"
#include "tests/support/io_thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace brackwater {
namespace {

using nlohmann::json;
using platform::log::Capture;
using platform::log::Level;

// Timestamps and durations passed to the engine are in microseconds, so spans are written as
// multiples of this.
constexpr std::uint64_t kSecond = 1'000'000;

// Wall-clock time in microseconds. It stamps trades and, divided by 1000, bounds the millisecond
// nonces; timeouts do not follow it, they follow the fixture's manual clock.
std::uint64_t now_us() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// Builds the reply to a clearinghouseState query. The size and entry price go in as given, as
// text, while the other figures are fixed and do not follow them. An empty coin gives an account
// that holds no position.
json account_state(const std::string& coin, const std::string& szi, const std::string& entry_px) {
    const json summary = {{"accountValue", "1000.0"}, {"totalNtlPos", "0.0"}, {"totalRawUsd", "1000.0"},
                          {"totalMarginUsed", "0.0"}};
    // Must start as an array: a default json value is null, and would be sent as null when no
    // position is added.
    json positions = json::array();
    if (!coin.empty()) {
        positions.push_back(
            {{"type", "oneWay"},
             {"position",
              {{"coin", coin}, {"szi", szi}, {"entryPx", entry_px},
               {"leverage", {{"type", "cross"}, {"value", 10}}}, {"positionValue", "30.0"},
               {"unrealizedPnl", "0.0"}, {"returnOnEquity", "0.0"}, {"liquidationPx", nullptr},
               {"marginUsed", "3.0"}, {"maxLeverage", 50},
               {"cumFunding", {{"allTime", "0.0"}, {"sinceOpen", "0.0"}, {"sinceChange", "0.0"}}}}}});
    }
    return {{"marginSummary", summary}, {"crossMarginSummary", summary}, {"crossMaintenanceMarginUsed", "0.0"},
            {"withdrawable", "1000.0"}, {"assetPositions", positions}, {"time", 1700000000000}};
}

// Runs an engine whose orders go through the client gateway, signed, to a fake exchange over TLS.
// Coroutines run on the IoThread while the test body drives them one at a time, and the order
// manager's timeouts pass only when a test advances the manual clock.
class EngineExchangeTest : public ::testing::Test {
protected:
    // The key is new for each test, so expected signers are compared with the address derived from
    // it and not with a constant. The signer outlives a rebuild: later calls to build sign as the
    // same agent.
    EngineExchangeTest() {
        auto key = platform::crypto::PrivateKey::generate();
        signer = std::make_shared<platform::exchange::Signer>(std::move(*key));
        agent = platform::crypto::lower_hex_text(signer->address());
        exchange.set_agent(agent);
        build("BTC");
    }

    // Replaces the engine, its telemetry channel and its clock, so order ids, back-off and
    // position start afresh. The fake exchange is kept, along with the actions it has already
    // recorded, so a test that rebuilds must count from where it stood.
    void build(const std::string& coin, std::optional<NotifierSetup> notifier = std::nullopt) {
        platform::exchange_client::Endpoints endpoints{exchange.http_base(), exchange.ws_url(), exchange.trust()};
        auto client = platform::exchange_client::ExchangeClient::create(io.executor(),
                                                                         platform::exchange::Network::Mainnet, endpoints);
        OrderManagerSettings settings;
        settings.coin = coin;
        settings.gateway = make_client_gateway(std::move(*client), signer);
        settings.asset_index = 3;
        settings.size_decimals = 4;
        settings.max_price_decimals = 1;
        // Only the first two bytes are given and the rest are zero, which is the user the position
        // query is later expected to name.
        settings.account_address = Address{0xab, 0xcd};
        settings.entry_timeout_us = 30 * kSecond;
        steady = std::make_shared<platform::runtime::ManualTime>();
        // The clock is shared with the fixture, so advancing `steady` is what makes an entry
        // timeout or a position check due. A pointer taken before a rebuild would move the wrong
        // clock.
        settings.clock = steady;
        platform::runtime::UnboundedChannel<TelemetryRecord> channel;
        records = std::make_unique<platform::runtime::Receiver<TelemetryRecord>>(std::move(channel.receiver));
        engine = std::make_unique<Engine>(EngineConfig{}, false, OrderManager(std::move(settings)),
                                          std::move(channel.sender), coin, std::move(notifier));
        engine->set_equity(1000.0);
    }

    // Wraps the task in a coroutine that returns a bool, so that io.run has a value to hand back.
    // The task is passed as a parameter and so lives in the coroutine's frame; a capture would
    // live only in the temporary lambda. Tests read engine state right after this returns.
    void run(boost::asio::awaitable<void> task) {
        io.run([](boost::asio::awaitable<void> inner) -> boost::asio::awaitable<bool> {
            co_await std::move(inner);
            co_return true;
        }(std::move(task)));
    }
    void handle(EngineEvent event) { run(engine->handle_event(std::move(event))); }

    // Sends one entry IOC through the engine: Entering at reference price 100, order id 1.
    void enter(Direction direction, std::uint64_t now) {
        SetupSignal signal;
        signal.setup = brackwater::Setup{"sweep", direction, Confidence::High, SetupPattern::SweepReversal, 0};
        signal.direction = direction;
        const SpreadState spread{0.0, 100.0, 100.0, 100.0};
        const SweepOutput sweep;
        // Two evaluations are needed: the first, dated 5 s earlier, lets the strategy see the
        // signal's direction, and the second, at `now`, queues the intent. The assertion below
        // checks that the pair queued exactly one; if it fails it leaves only this helper, not the
        // calling test.
        engine->strategy().evaluate_entry(EntryContext{signal, spread, sweep, 100.0, now - 5 * kSecond, 1000.0, 0.0});
        engine->strategy().evaluate_entry(EntryContext{signal, spread, sweep, 100.0, now, 1000.0, 0.0});
        ASSERT_EQ(engine->strategy().intents().size(), 1u);
        run(engine->execute_intents(now));
    }

    // Warm-up trades around 100, 10 ms apart, ending before `end`.
    std::uint64_t warm_up(std::uint64_t start) {
        std::uint64_t t = start;
        // Stops as soon as the engine reports itself warm, or after 5000 trades, the last of them
        // at start + 49.99 s. Only the trade times move; the manual clock stays where it is.
        for (int i = 0; i < 5000 && !engine->warmed_up(); ++i) {
            t = start + static_cast<std::uint64_t>(i) * 10'000;
            EngineEvent::Trade trade;
            trade.ts_us = t;
            // Alternates buys at 100.01 with sells at 99.99, which keeps the price far from the
            // stop of a position adopted at 100.
            trade.px = 100.0 + (i % 2 ? -0.01 : 0.01);
            trade.sz = 0.5;
            trade.side = i % 2 ? TradeSide::Sell : TradeSide::Buy;
            handle(trade);
        }
        EXPECT_TRUE(engine->warmed_up());
        // The time of the last trade fed in, from which callers carry on so that the engine's
        // event times do not run backwards.
        return t;
    }

    // Members are destroyed in reverse order, so the engine goes before the IoThread whose
    // executor its client uses and before the exchange it talks to. Keep the engine declared after
    // both.
    test_support::FakeExchange exchange;
    test_support::IoThread io;
    std::shared_ptr<platform::exchange::Signer> signer;
    std::string agent;
    std::unique_ptr<platform::runtime::Receiver<TelemetryRecord>> records;
    std::unique_ptr<Engine> engine;
    std::shared_ptr<platform::runtime::ManualTime> steady;
};

TEST_F(EngineExchangeTest, EntryIocIsSignedByTheAgentInTheExchangesForm) {
    // Taken before the order is sent, as the lower bound for its nonce.
    const std::uint64_t before_ms = now_us() / 1000;
    enter(Direction::Long, now_us());
    const auto actions = exchange.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].signer, agent);
    // The exchange's reply said filled, at the limit price: the position is open at that.
    const auto* open = engine->strategy().state().get<PositionState::Open>();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->position.entry_price, 101.0);
    // The strategy chooses the size, so it is read back from the position: the test fixes the form
    // of the order, not the amount.
    const double size = open->position.size;
    // Compared as text, so key order and number format count as well as values: the price must be
    // "101", not "101.0". The limit is 1% above the reference price of 100, and the client order
    // id carries order id 1 in its first byte.
    EXPECT_EQ(actions[0].action.dump(),
              R"({"type":"order","orders":[{"a":3,"b":true,"p":"101","s":")" + platform::text::display_float(size) +
                  R"(","r":false,"t":{"limit":{"tif":"Ioc"}},"c":"0x01000000000000000000000000000000"}],"grouping":"na"})");
    EXPECT_GE(actions[0].nonce, before_ms);
    EXPECT_LE(actions[0].nonce, now_us() / 1000 + 1);
    const auto requests = exchange.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/exchange");
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // The rest of the body holds values that differ from run to run.
    EXPECT_EQ(requests[0].body.rfind(R"({"action":{"type":"order","orders":[{"a":3,"b":true,"p":"101",)", 0), 0u);
}

TEST_F(EngineExchangeTest, ReduceOnlyExitAndTheGhostPath) {
    Capture capture;
    // A short is closed by buying. The trade at 50,000 is far above the 40,000 entry and fires the
    // stop, and the limit is again 1% beyond the price: 50,500, this time reduce-only.
    engine->adopt_startup_position(Direction::Short, 40'000.0, 0.02, 1, 1000.0);
    exchange.script_order_statuses(json::array({{{"error", "Reduce only order would increase position. asset=3"}}}));
    EngineEvent::Trade trade;
    trade.ts_us = now_us();
    trade.px = 50'000.0;
    trade.sz = 0.1;
    handle(trade);
    const auto actions = exchange.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].signer, agent);
    EXPECT_EQ(actions[0].action.dump(),
              R"({"type":"order","orders":[{"a":3,"b":true,"p":"50500","s":"0.02","r":true,"t":{"limit":{"tif":"Ioc"}},"c":"0x01000000000000000000000000000000"}],"grouping":"na"})");
    EXPECT_TRUE(capture.contains(Level::Warn, "ghost position — exchange has no position, forcing closed"));
    EXPECT_TRUE(engine->strategy().state().is<PositionState::NoPosition>());
    // Nothing is booked for a position the exchange does not have. Closing 0.02 at 50,000 against
    // 40,000 would otherwise have cost 200.
    EXPECT_EQ(engine->equity(), 1000.0);
}

TEST_F(EngineExchangeTest, RejectAndTransportFailure) {
    Capture capture;
    exchange.script_order_statuses(json::array({{{"error", "Insufficient margin to place order. asset=3"}}}));
    enter(Direction::Short, now_us());
    EXPECT_EQ(capture.with_message("entry order not submitted — suppressing entries for 30s")[0].field("error"),
              "entry order rejected: Insufficient margin to place order. asset=3");
    // The exchange has answered that it did not take the order, so nothing is left to wait for.
    // Compare the 502 below, which gives no such answer: there the entry stays pending, marked as
    // not sent.
    EXPECT_FALSE(engine->order_manager().pending_entry());

    // The rejection's cancel returns the strategy to NoPosition on the next drain.
    engine->on_manager_event(engine->order_manager().take_events().at(0));
    exchange.fail_next({502, "bad gateway", "text/plain"});
    enter(Direction::Long, now_us() + 40 * kSecond);
    EXPECT_EQ(capture.with_message("entry order not submitted — suppressing entries for 30s")[1].field("error"),
              "HTTP 502 body=bad gateway");
    ASSERT_TRUE(engine->order_manager().pending_entry());
    EXPECT_FALSE(engine->order_manager().pending_entry()->sent);
}

// Exits the back-off lets out in `span` of failures: 100 ms doubling to 2 s, each wait at
// least the `retry_after` the exchange asks for (up to the same 2 s).
std::size_t exits_allowed(std::uint64_t span, std::uint64_t retry_after = 0) {
    // Starts at 1 for the exit at time 0, which waits for nothing. Over 10 s the plain back-off
    // retries at 0.1, 0.3, 0.7, 1.5, 3.1, 5.1, 7.1 and 9.1 s, so 9 exits. With a 1 s retry_after
    // the retries come at 1, 2, 3, 4, 5.6, 7.6 and 9.6 s, so 8.
    std::size_t allowed = 1;
    std::uint64_t at = 0;
    for (std::uint64_t wait = 100'000;; wait = std::min<std::uint64_t>(wait * 2, 2 * kSecond)) {
        // The floor applies to this wait only; `wait` goes on doubling underneath, so the fifth
        // wait is 1.6 s with or without a retry_after.
        at += std::max(wait, std::min<std::uint64_t>(retry_after, 2 * kSecond));
        if (at >= span) return allowed;
        ++allowed;
    }
}

TEST_F(EngineExchangeTest, RateLimitedExitsBackOff) {
    struct Case {
        const char* name;
        test_support::HttpReply refusal;
        std::size_t allowed;
        const char* first_wait_ms;
    };
    const Case cases[] = {
        {"HTTP 429", {429, R"({"error":"rate limited"})"}, exits_allowed(10 * kSecond), "100"},
        {"HTTP 429 with Retry-After: 1", {429, "slow down", "text/plain", {{"Retry-After", "1"}}},
         exits_allowed(10 * kSecond, kSecond), "1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build("BTC");
        Capture capture;
        exchange.refuse_exits(c.refusal);
        // The exchange still holds the previous case's actions, so this case's exits are counted
        // from here.
        const std::size_t before = exchange.actions().size();
        engine->adopt_startup_position(Direction::Long, 100.0, 0.5, 1, 1000.0);
        // 10 s of trades 10 ms apart, every one beyond the stop.
        const std::uint64_t start = now_us();
        for (std::uint64_t t = start; t < start + 10 * kSecond; t += 10'000) {
            // The manual clock moves in step with the trade times, except before the first trade,
            // so the first exit falls at time 0. Each wait is a whole number of 10 ms steps, so a
            // trade lands exactly when a retry falls due and the count is exact.
            if (t != start) steady->advance(std::chrono::milliseconds(10));
            EngineEvent::Trade trade;
            trade.ts_us = t;
            trade.px = 80.0;
            trade.sz = 0.1;
            handle(trade);
        }
        const auto actions = exchange.actions();
        const std::size_t exits = actions.size() - before;
        EXPECT_EQ(exits, c.allowed);
        for (std::size_t i = before; i < actions.size(); ++i) EXPECT_TRUE(actions[i].action["orders"][0]["r"].get<bool>());
        const auto failures = capture.with_message("exit order submission failed");
        // Each exit sent must have logged one failure. Stopping here on a mismatch also protects
        // the indexing below from an empty list.
        ASSERT_EQ(failures.size(), exits);
        EXPECT_EQ(failures[0].field("error").value_or("").rfind("HTTP 429 body=", 0), 0u);
        EXPECT_EQ(failures[0].field("retry_in_ms"), c.first_wait_ms);
        // By the last exit the wait has reached its 2 s cap in both cases.
        EXPECT_EQ(failures.back().field("retry_in_ms"), "2000");
    }
}

TEST_F(EngineExchangeTest, AnExitThatCannotBeValidNeverReachesTheExchange) {
    Capture capture;
    engine->adopt_startup_position(Direction::Long, 100.0, 0.00004, 1, 1000.0);  // 0 at 4 size decimals
    EngineEvent::Trade trade;
    trade.ts_us = now_us();
    trade.px = 80.0;
    trade.sz = 0.1;
    handle(trade);
    // Looks at raw requests and not at signed actions, so a request of any kind would fail the
    // test. The size is refused before anything is sent.
    EXPECT_TRUE(exchange.server().requests().empty());
    EXPECT_EQ(capture.with_message("exit order submission failed").at(0).field("error"),
              "order size 4e-05 rounds to 0 at 4 decimals");
}

TEST_F(EngineExchangeTest, CancelByClientOrderIdThenSilentFill) {
    Capture capture;
    const std::uint64_t start = now_us();
    const std::uint64_t t = warm_up(start);
    exchange.script_order_statuses(json::array({{{"resting", {{"oid", 5}}}}}));  // taken, no word of a fill
    enter(Direction::Long, t);
    ASSERT_TRUE(engine->order_manager().pending_entry()->sent);
    // Exactly the entry timeout set in build. Advancing the clock only makes the timeout due; the
    // engine acts on it when it handles the tick.
    steady->advance(std::chrono::seconds(30));
    handle(EngineEvent::Tick{t + 30 * kSecond});
    auto actions = exchange.actions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[1].signer, agent);
    // The cancel names the order by the client order id it was sent with, not by the oid 5 in the
    // exchange's reply.
    EXPECT_EQ(actions[1].action.dump(),
              R"({"type":"cancelByCloid","cancels":[{"asset":3,"cloid":"0x01000000000000000000000000000000"}]})");
    EXPECT_TRUE(capture.with_message("failed to cancel timed-out entry on exchange").empty());

    // Must be in place before the tick that triggers the query. The price differs from the order's
    // limit of 101, so finding 101.5 in the position shows it came from this reply.
    exchange.set_info("clearinghouseState", account_state("BTC", "0.3", "101.5"));
    steady->advance(std::chrono::seconds(10));
    handle(EngineEvent::Tick{t + 40 * kSecond});
    EXPECT_TRUE(capture.contains(Level::Warn, "exchange confirms position — silent fill detected, adopting"));
    const auto* open = engine->strategy().state().get<PositionState::Open>();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->position.entry_price, 101.5);
    EXPECT_EQ(open->position.size, 0.3);
    const auto requests = exchange.server().requests();
    const json query = json::parse(requests.back().body);
    EXPECT_EQ(query["type"], "clearinghouseState");
    EXPECT_EQ(query["user"], "0xabcd000000000000000000000000000000000000");
    // A plain coin such as BTC sends no dex; one with a prefix, such as xyz:GOLD in the next test,
    // sends the part before the colon.
    EXPECT_FALSE(query.contains("dex"));
}

TEST_F(EngineExchangeTest, PositionQueryOfAnotherDexNamesIt) {
    build("xyz:GOLD");
    engine->adopt_startup_position(Direction::Long, 100.0, 0.5, 1, 1000.0);
    const std::uint64_t t = warm_up(now_us());
    // Starts the exit directly on the strategy, so no trade through the stop is needed. The intent
    // it queues is sent by execute_intents below.
    engine->strategy().begin_exit(ExitReason::StopLoss{}, t);
    // Filled, says the reply, but with no figures to book: the fill is left to its message.
    exchange.script_order_statuses(json::array({{{"filled", {{"totalSz", "0.0"}, {"avgPx", "0.0"}, {"oid", 5}}}}}));
    run(engine->execute_intents(t));
    ASSERT_TRUE(engine->order_manager().pending_exit()->sent);
    exchange.set_info("clearinghouseState", account_state("xyz:GOLD", "0.5", "100.0"));
    // The exit's position check comes due 10 s after the order, with no fill having been reported.
    steady->advance(std::chrono::seconds(10));
    handle(EngineEvent::Tick{t + 10 * kSecond});
    const json query = json::parse(exchange.server().requests().back().body);
    EXPECT_EQ(query["dex"], "xyz");
    EXPECT_TRUE(engine->strategy().state().is<PositionState::Open>());  // still held: back to Open
}

TEST_F(EngineExchangeTest, FillsArePushedThroughTheNotifierTheEngineBuilt) {
    test_support::FakePushServer push;
    // Set before build, so the token is already there whenever the notifier reads it.
    platform::env::set("NTFY_TOKEN", "engine-token");
    build("BTC", NotifierSetup{io.executor(), {push.base_url(), push.trust()}});
    // The fill is handed straight to the engine with no entry decided first, hence "Setup:
    // unknown" in the message. The $600 is 0.01 at 60,000.
    engine->on_manager_event(OrderEvent::EntryFilled{1, 60'000.0, 0.01, now_us(), Direction::Long});
    // The push is sent by a separate task, so it may arrive after on_manager_event has returned
    // and has to be waited for.
    ASSERT_TRUE(test_support::eventually([&] { return push.requests().size() == 1; }));
    const auto request = push.requests()[0];
    EXPECT_EQ(request.target, "/quorvane-btc");
    EXPECT_EQ(request.header("Title"), "BTC LONG entry filled");
    EXPECT_EQ(request.header("Authorization"), "Bearer engine-token");
    EXPECT_EQ(request.body, "$600 @ 60000.00\nSetup: unknown");
    // The push server is local to this test and would be destroyed before the fixture's engine, so
    // the engine is dropped while the server still stands.
    engine.reset();  // the sender task ends with the engine's notifier
}

}  // namespace
}  // namespace brackwater
