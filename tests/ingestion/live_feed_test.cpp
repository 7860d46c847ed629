// The market reader and the spawner against the fake exchange over TLS: the live subscription
// stream, the candle-snapshot query over HTTP and the equity reader's own connection.

#include "core/ingestion/equity_reader.hpp"
#include "core/ingestion/spawn.hpp"
#include "core/ingestion/websocket_reader.hpp"

#include "platform/log/capture.hpp"
#include "platform/runtime/join_handle.hpp"
#include "platform/exchange_client/websocket_stream.hpp"
#include "platform/runtime/manual_time.hpp"
#include "tests/ingestion/ingestion_test_support.hpp"
#include "tests/support/exchange_messages.hpp"
#include "tests/support/fake_exchange.hpp"
#include "tests/support/io_thread.hpp"
#include "tests/support/stalling_peer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

namespace brackwater::ingestion {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::log::Level;
using test_support::eventually;
namespace ec = platform::exchange_client;
namespace messages = test_support::messages;

constexpr std::uint64_t kT0Ms = platform::runtime::ManualTime::default_unix_micros / 1'000;

std::vector<std::string> subscribe_frames(std::vector<std::string> subscriptions) {
    for (auto& s : subscriptions) s = R"({"method":"subscribe","subscription":)" + s + "}";
    return subscriptions;
}

class LiveFeedTest : public ::testing::Test {
protected:
    ec::Endpoints endpoints() const { return {fake.http_base(), fake.ws_url(), fake.trust()}; }
    std::shared_ptr<ec::ExchangeClient> client() {
        auto created = ec::ExchangeClient::create(io.executor(), ec::Network::Mainnet, endpoints());
        EXPECT_TRUE(created) << created.message();
        return *created;
    }
    platform::crypto::Address user() const { return *platform::crypto::parse_address(ingestion_test::kUser); }
    void push_trade(std::uint64_t tid) {
        messages::Trade trade;
        trade.time = kT0Ms;
        trade.tid = tid;
        fake.push("trades", messages::trades({trade}));
    }
    std::uint64_t next_trade_id() {
        auto event = ingestion_test::receive_skipping_ticks(*rx);
        const auto* trade = event ? std::get_if<EngineEvent::Trade>(&event->value) : nullptr;
        if (!trade) {
            ADD_FAILURE() << "no trade";
            return 0;
        }
        return trade->tid;
    }

    platform::log::Capture logs;
    test_support::FakeExchange fake;
    test_support::IoThread io;
    std::optional<ingestion_test::EventReceiver> rx;
};

class MarketReaderLiveTest : public LiveFeedTest {
protected:
    void start() {
        platform::runtime::BoundedChannel<EngineEvent> channel(64);
        rx.emplace(std::move(channel.receiver));
        ec::StreamOptions options;
        options.clock = time;
        options.sleeper = time;
        // A ping's write ends in real time, which a step of manual time can outrun.
        options.liveness.write_limit = 1h;
        MarketFeed feed{std::make_shared<LiveStreamOpener>(io.executor(), endpoints(), options),
                        std::make_shared<ExchangeCandleHistory>(client()), std::nullopt};
        task.emplace(platform::runtime::spawn(io.executor(), run_websocket("BTC", std::move(channel.sender), user(),
                                                                           std::move(feed),
                                                                           TaskTime{time, time})));
    }
    // The reader notices the engine is gone at its next send (on a connection that works,
    // should the current one be silent).
    void TearDown() override {
        if (!task) return;
        rx.reset();
        fake.set_silent(false);
        std::uint64_t tid = 1'000'000;
        EXPECT_TRUE(eventually([&] {
            time->advance(1s);
            push_trade(++tid);
            return task->is_finished();
        }));
    }

    std::shared_ptr<platform::runtime::ManualTime> time = std::make_shared<platform::runtime::ManualTime>();
    std::optional<platform::runtime::JoinHandle> task;
};

TEST_F(MarketReaderLiveTest, SubscribesTheTenChannelsInOrderAndForwardsTheMappedMessages) {
    start();
    ASSERT_TRUE(eventually([&] { return fake.server().ws_texts().size() == 10; }));
    EXPECT_EQ(fake.server().ws_texts(), subscribe_frames(ingestion_test::expected_market_subscriptions()));
    ASSERT_TRUE(eventually([&] { return logs.contains(Level::Info, "WebSocket connected (initial)"); }));
    push_trade(41);
    push_trade(42);
    EXPECT_EQ(next_trade_id(), 41u);
    EXPECT_EQ(next_trade_id(), 42u);
}

TEST_F(MarketReaderLiveTest, AReconnectBackfillsCandlesThroughTheCandleSnapshotQuery) {
    // The minute that closed at kT0 - 20 s, after the reader started, never came live.
    messages::CandleBar closed;
    closed.t = kT0Ms - 80'000;
    closed.T = kT0Ms - 20'001;
    closed.c = "97010.5";
    messages::CandleBar open = closed;
    open.t = kT0Ms - 20'000;
    open.T = kT0Ms + 39'999;
    fake.set_info("candleSnapshot", json::array({messages::candle(closed), messages::candle(open)}));
    time->set_unix_micros((kT0Ms - 30'000) * 1'000);  // the reader starts before that minute closes
    start();
    ASSERT_TRUE(eventually([&] { return fake.server().ws_texts().size() == 10; }));
    push_trade(1);
    ASSERT_EQ(next_trade_id(), 1u);
    fake.server().drop_connections();
    // One message does not make a working connection: the next waits the first retry delay.
    ASSERT_TRUE(eventually([&] { return time->sleeping() == 1 && time->sleeps().back() == 250ms; }));
    time->advance(250ms);

    EXPECT_EQ(ingestion_test::receive(*rx), EngineEvent(EngineEvent::CandleClosed{(kT0Ms - 20'001) * 1'000, 97010.5, 0}));
    std::vector<json> queries;
    for (const auto& request : fake.server().requests()) {
        if (request.target == "/info") queries.push_back(json::parse(request.body));
    }
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0], json::parse(R"({"type":"candleSnapshot","req":{"coin":"BTC","interval":"1m",)"
                                      R"("startTime":)" + std::to_string(kT0Ms - 80'000) +
                                      R"(,"endTime":)" + std::to_string(kT0Ms + 250 + kBackfillMarginMs) + "}}"));
    // The stream is live again with every subscription repeated.
    push_trade(7);
    EXPECT_EQ(next_trade_id(), 7u);
    EXPECT_TRUE(eventually([&] { return fake.server().ws_texts().size() == 20; }));
}

TEST_F(MarketReaderLiveTest, ASilentStreamIsReplacedAndTheGapBackfilled) {
    fake.set_info("candleSnapshot", json::array());
    time->set_unix_micros((kT0Ms - 30'000) * 1'000);  // a minute closes at kT0 - 20 s
    start();
    ASSERT_TRUE(eventually([&] { return fake.server().ws_texts().size() == 10; }));
    push_trade(1);
    ASSERT_EQ(next_trade_id(), 1u);

    // The exchange freezes with the connection up; 35 s later it is replaced, subscribed again
    // after the first retry delay, and the candles of the gap are asked for.
    fake.set_silent(true);
    ASSERT_TRUE(eventually([&] { return time->sleeping() == 1; }));
    time->advance(35s);
    ASSERT_TRUE(eventually([&] { return time->sleeping() == 1 && time->sleeps().back() == 250ms; }));
    fake.set_silent(false);
    time->advance(250ms);
    ASSERT_TRUE(eventually([&] { return fake.server().ws_texts().size() == 20; }));  // the ten again
    ASSERT_TRUE(eventually([&] { return logs.with_message("candle backfill complete").size() == 1; }));
    const auto silent = logs.with_message("WebSocket connection silent, replacing it");
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_EQ(silent[0].field("silent_ms"), "35000");
    EXPECT_TRUE(logs.contains(Level::Warn, "WebSocket disconnected, awaiting reconnect"));
    const auto backfill = logs.with_message("WebSocket reconnected \u2014 backfilling missed candles");
    ASSERT_EQ(backfill.size(), 1u);
    std::vector<json> queries;
    for (const auto& request : fake.server().requests()) {
        if (request.target == "/info") queries.push_back(json::parse(request.body));
    }
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0]["req"]["endTime"], kT0Ms + 35'250 + kBackfillMarginMs);
}

TEST_F(MarketReaderLiveTest, AFrameNamingATradesChannelWithAnUnreadableRestDoesNotKeepTheConnectionAlive) {
    start();
    ASSERT_TRUE(eventually([&] { return fake.server().ws_texts().size() == 10; }));
    push_trade(1);
    ASSERT_EQ(next_trade_id(), 1u);
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(eventually([&] { return time->sleeping() == 1; }));
        time->advance(10s);
        fake.server().broadcast_text(R"({"channel":"trades",)" + std::string(n, '#') + "}");
    }
    ASSERT_TRUE(eventually([&] { return time->sleeping() == 1; }));
    time->advance(5s);
    ASSERT_TRUE(eventually([&] { return logs.with_message("WebSocket connection silent, replacing it").size() == 1; }));
    EXPECT_EQ(logs.with_message("WebSocket connection silent, replacing it")[0].field("silent_ms"), "35000");
}

TEST_F(LiveFeedTest, CancelledFeedersCloseTheirConnectionsAtOnce) {
    platform::runtime::BoundedChannel<EngineEvent> channel(1024);
    rx.emplace(std::move(channel.receiver));
    FeedTasks feeds = spawn(io.executor(), std::move(channel.sender), user(), client(), "BTC", false,
                            ec::Liveness{}, ec::connection_allowance(), CandleMarks{});
    ASSERT_TRUE(eventually([&] { return fake.server().ws_texts().size() == 11; }));
    ASSERT_TRUE(eventually([&] { return logs.contains(Level::Info, "equity WebSocket connected"); }));
    EXPECT_EQ(fake.server().ws_sessions_open(), 2u);

    // The engine's channel is still open and nothing arrives; the cancel alone ends all three.
    feeds.cancel();
    EXPECT_TRUE(eventually([&] { return fake.server().ws_sessions_open() == 0; }));
    EXPECT_TRUE(eventually([&] { return rx->try_recv().status == platform::runtime::TryRecvStatus::closed; }));
    for (const auto& record : logs.records()) EXPECT_NE(record.level, Level::Error) << record.message;
}

TEST_F(LiveFeedTest, CancelledFeedersCloseConnectionsStillBeingOpened) {
    // A WebSocket endpoint that takes TCP connections and never completes the TLS handshake.
    test_support::StallingPeer peer(test_support::StallingPeer::Stage::tls_handshake);
    auto created = ec::ExchangeClient::create(io.executor(), ec::Network::Mainnet,
                                              {fake.http_base(), peer.ws_url(), fake.trust()});
    ASSERT_TRUE(created) << created.message();
    platform::runtime::BoundedChannel<EngineEvent> channel(1024);
    rx.emplace(std::move(channel.receiver));
    FeedTasks feeds = spawn(io.executor(), std::move(channel.sender), user(), *created, "BTC", false,
                            ec::Liveness{}, ec::connection_allowance(), CandleMarks{});
    // The market stream's and the equity reader's, both waiting out their 10 s connect limit.
    ASSERT_TRUE(eventually([&] { return peer.connections_stalled() == 2; }));

    feeds.cancel();
    EXPECT_TRUE(eventually([&] { return peer.connections_closed_by_client() == 2; }, 3s));
    for (const auto& record : logs.records()) EXPECT_NE(record.level, Level::Error) << record.message;
}

TEST_F(LiveFeedTest, SpawnStartsTheTimerTheMarketReaderAndTheEquityReaderUntilTheEngineGoes) {
    platform::runtime::BoundedChannel<EngineEvent> channel(1024);
    rx.emplace(std::move(channel.receiver));
    FeedTasks feeds = spawn(io.executor(), std::move(channel.sender), user(), client(), "BTC", false,
                            ec::Liveness{}, ec::connection_allowance(), CandleMarks{});

    auto first = ingestion_test::receive(*rx);
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<EngineEvent::Tick>(first->value));
    ASSERT_TRUE(eventually([&] { return fake.server().ws_texts().size() == 11; }));
    auto texts = fake.server().ws_texts();
    const std::string equity_subscription =
        R"({"method":"subscribe","subscription":{"type":"clearinghouseState","user":"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"}})";
    EXPECT_NE(std::find(texts.begin(), texts.end(), equity_subscription), texts.end());
    texts.erase(std::remove(texts.begin(), texts.end(), equity_subscription), texts.end());
    EXPECT_EQ(texts, subscribe_frames(ingestion_test::expected_market_subscriptions()));

    ASSERT_TRUE(eventually([&] { return logs.contains(Level::Info, "WebSocket connected (initial)"); }));
    push_trade(5);
    EXPECT_EQ(next_trade_id(), 5u);
    messages::AccountState state;
    fake.push("clearinghouseState", messages::clearinghouse_state_push(ingestion_test::kUser, state));
    EXPECT_EQ(ingestion_test::receive_skipping_ticks(*rx),
              EngineEvent(EngineEvent::Equity{1000.0, kT0Ms * 1'000, 0.0, 0.0}));

    // With the engine gone, each reader ends at its next send and closes its connection.
    rx.reset();
    push_trade(6);
    fake.push("clearinghouseState", messages::clearinghouse_state_push(ingestion_test::kUser, state));
    EXPECT_TRUE(eventually([&] { return fake.server().ws_sessions_open() == 0; }));
    EXPECT_TRUE(eventually([&] {
        return logs.contains(Level::Info, "equity WebSocket shutting down (engine channel closed)");
    }));
    EXPECT_TRUE(logs.contains(Level::Info, "Timer task started (100ms interval)"));
    std::this_thread::sleep_for(250ms);  // lets the timer reach its next send and end
}

// Runs `task` on a strand of its own until it ends or `cancel` is called.
class CancellableTask {
public:
    CancellableTask(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task)
        : strand_(boost::asio::make_strand(executor)) {
        boost::asio::co_spawn(strand_, std::move(task),
                              boost::asio::bind_cancellation_slot(signal_->slot(),
                                                                  [done = done_](std::exception_ptr) { *done = true; }));
    }
    void cancel() {
        boost::asio::post(strand_, [signal = signal_] { signal->emit(boost::asio::cancellation_type::terminal); });
    }
    bool done() const { return *done_; }

private:
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::shared_ptr<boost::asio::cancellation_signal> signal_ = std::make_shared<boost::asio::cancellation_signal>();
    std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
};

// The price feed's reading: every all-mids message is data.
boost::asio::awaitable<void> read_mids(std::shared_ptr<ec::SubscriptionStream> stream) {
    for (;;) {
        const ec::StreamItem item = co_await stream->next();
        if (std::holds_alternative<ec::End>(item)) co_return;
        const auto* message = std::get_if<ec::Message>(&item);
        if (message && message->text.find(R"("allMids")") != std::string::npos) stream->accepted();
    }
}

// The engine's market reader and equity reader and the page's price feed on one exchange and
// one manual time, sharing one allowance of new connections, as the application runs them.
class ThreeStreams {
public:
    ThreeStreams(test_support::IoThread& io, test_support::FakeExchange& exchange,
                 std::shared_ptr<platform::runtime::ManualTime> time, platform::runtime::Sender<EngineEvent> events)
        : time_(std::move(time)) {
        const ec::Endpoints endpoints{exchange.http_base(), exchange.ws_url(), exchange.trust()};
        auto client = ec::ExchangeClient::create(io.executor(), ec::Network::Mainnet, endpoints);
        EXPECT_TRUE(client) << client.message();
        const TaskTime task_time{time_, time_};
        auto opens = ec::connection_allowance();
        ec::StreamOptions options;
        options.clock = time_;
        options.sleeper = time_;
        options.opens = opens;
        const auto user = *platform::crypto::parse_address(ingestion_test::kUser);
        market_.emplace(io.executor(),
                        run_websocket("BTC", events, user,
                                      MarketFeed{std::make_shared<LiveStreamOpener>(io.executor(), endpoints, options),
                                                 std::make_shared<ExchangeCandleHistory>(*client), std::nullopt},
                                      task_time));
        auto dialer = std::make_shared<UrlDialer>(exchange.ws_url(), platform::net::WsOptions{exchange.trust()}, opens,
                                                  task_time);
        equity_.emplace(io.executor(), run_equity_ws(std::move(events), user, "BTC", dialer, task_time,
                                                     platform::net::WatchLimits{80s, 10s, std::nullopt}));
        // As the page's price feed opens its stream.
        options.opens_kept_free = ec::kConnectionsKeptForEngineStreams;
        mids_ = ec::open_subscription_stream(io.executor(), endpoints, options);
        mids_->subscribe(ec::subscriptions::all_mids());
        prices_.emplace(io.executor(), read_mids(mids_));
    }
    ~ThreeStreams() {
        mids_->stop();
        market_->cancel();
        equity_->cancel();
        EXPECT_TRUE(eventually([&] { return market_->done() && equity_->done() && prices_->done(); }));
    }

    // Lets `step` of time pass once each stream has settled into a wait, between connections or
    // on one, and `exchange_settled` holds.
    void step(std::chrono::milliseconds step, const std::function<bool()>& exchange_settled) {
        eventually([&] { return time_->sleeping() == 3 && exchange_settled(); }, 200ms);
        time_->advance(step);
    }

private:
    std::shared_ptr<platform::runtime::ManualTime> time_;
    std::optional<CancellableTask> market_;
    std::optional<CancellableTask> equity_;
    std::shared_ptr<ec::SubscriptionStream> mids_;
    std::optional<CancellableTask> prices_;
};

struct StormCase {
    const char* name;
    std::function<void(test_support::FakeExchange&, bool)> fault;
};

const std::vector<StormCase> kStorms{
    {"close after the first data", [](auto& exchange, bool on) { exchange.set_close_after_first_data(on); }},
    {"error and a clean close",
     [](auto& exchange, bool on) {
         exchange.set_refusal(on ? std::optional<std::string>("Too many connections") : std::nullopt);
     }},
};

// An exchange in `storm` from the start that answers no candle.
std::unique_ptr<test_support::FakeExchange> stormy_exchange(const StormCase& storm) {
    auto exchange = std::make_unique<test_support::FakeExchange>();
    storm.fault(*exchange, true);
    exchange->set_info("candleSnapshot", json::array());
    return exchange;
}

TEST(ReconnectStorm, TheFeedsOpenAtMostThirtyConnectionsAndAskForAtMostEightCandleSnapshotsAMinute) {
    test_support::IoThread io;
    for (const auto& storm : kStorms) {
        SCOPED_TRACE(storm.name);
        auto stormy = stormy_exchange(storm);
        test_support::FakeExchange& exchange = *stormy;
        // A minute closes a second after the feeds start, and no candle is ever answered: every
        // reconnect wants it.
        auto time = std::make_shared<platform::runtime::ManualTime>((kT0Ms - 21'000) * 1'000);
        platform::runtime::BoundedChannel<EngineEvent> channel(1024);
        ThreeStreams streams(io, exchange, time, channel.sender);

        // A simulated minute (up to its last step, 59.975 s) in steps of 25 ms.
        const auto closed = [&] { return exchange.ws_sessions_open() == 0; };
        for (auto elapsed = 25ms; elapsed < 60s; elapsed += 25ms) streams.step(25ms, closed);
        eventually([&] { return time->sleeping() == 3 && closed(); }, 200ms);
        const std::size_t connections = exchange.server().ws_sessions_opened();
        std::size_t candle_requests = 0;
        for (const auto& request : exchange.server().requests()) {
            candle_requests += request.body.find("candleSnapshot") != std::string::npos ? 1 : 0;
        }
        EXPECT_LE(connections, 30u);
        EXPECT_GE(connections, 20u);  // the storm did rage
        EXPECT_LE(candle_requests, 8u);
        EXPECT_GE(candle_requests, 1u);
    }
}

// A stop crossed 5 s after a 45-s storm on every connection: the trade that crosses it reaches
// the engine as soon as the market stream is back, which its own retry delay (5 s at most)
// decides, not a wait for a place the price feed has spent.
TEST(ReconnectStorm, AfterAStormTheMarketStreamIsBackWithinItsOwnRetryDelay) {
    test_support::IoThread io;
    for (const auto& storm : kStorms) {
        SCOPED_TRACE(storm.name);
        auto stormy = stormy_exchange(storm);
        test_support::FakeExchange& exchange = *stormy;
        auto time = std::make_shared<platform::runtime::ManualTime>();
        platform::runtime::BoundedChannel<EngineEvent> channel(1024);
        ingestion_test::EventReceiver rx(std::move(channel.receiver));
        ThreeStreams streams(io, exchange, time, channel.sender);
        const auto any = [] { return true; };
        const auto closed = [&] { return exchange.ws_sessions_open() == 0; };

        auto elapsed = 0ms;
        for (; elapsed < 45s; elapsed += 25ms) streams.step(25ms, closed);
        storm.fault(exchange, false);
        for (; elapsed < 50s; elapsed += 25ms) streams.step(25ms, any);

        // From the crossing on the market trades below the stop on every step; each trade is
        // given a moment to arrive before time moves on.
        const auto crossed = elapsed;
        std::optional<std::chrono::milliseconds> arrived;
        std::size_t opened_in_first_minute = 0;
        const auto crossing_trade_arrived = [&] {
            for (auto got = rx.try_recv(); got.status == platform::runtime::TryRecvStatus::received; got = rx.try_recv()) {
                const auto* seen = std::get_if<EngineEvent::Trade>(&got.value->value);
                if (seen && seen->px < 96'000.0) return true;
            }
            return false;
        };
        for (std::uint64_t tid = 1'000'000; elapsed < 70s; ++tid, elapsed += 25ms) {
            messages::Trade trade;
            trade.px = "95000.0";
            trade.time = kT0Ms + static_cast<std::uint64_t>(elapsed.count());
            trade.tid = tid;
            exchange.push("trades", messages::trades({trade}));
            if (elapsed < 60s) opened_in_first_minute = exchange.server().ws_sessions_opened();
            if (eventually(crossing_trade_arrived, 20ms)) {
                arrived = elapsed;
                break;
            }
            streams.step(25ms, any);
        }
        ASSERT_TRUE(arrived) << "no trade reached the engine 20 s after the crossing";
        EXPECT_LE(*arrived - crossed, 5s);
        EXPECT_LE(opened_in_first_minute, 30u);
    }
}

}  // namespace
}  // namespace brackwater::ingestion
