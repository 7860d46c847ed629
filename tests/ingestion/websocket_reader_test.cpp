// The market reader against scripted streams, a recording candle history and manual time.

#include "core/ingestion/websocket_reader.hpp"

#include "platform/exchange_client/scripted_stream.hpp"
#include "platform/log/capture.hpp"
#include "platform/runtime/join_handle.hpp"
#include "platform/runtime/manual_time.hpp"
#include "tests/ingestion/ingestion_test_support.hpp"
#include "tests/support/exchange_messages.hpp"
#include "tests/support/io_thread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace brackwater::ingestion {
namespace {

using namespace std::chrono_literals;
using platform::exchange_client::Candle;
using platform::exchange_client::Connected;
using platform::exchange_client::Disconnected;
using platform::exchange_client::ScriptedStream;
using platform::log::Level;
using test_support::eventually;
namespace messages = test_support::messages;

// Plays the exchange, the candle history and the engine around one reader task, and checks what it
// subscribes to, sends on, asks for again and logs. A test pushes connection changes and messages
// into a scripted stream; the reader turns them into events on a channel whose receiver the
// fixture holds, and queries the recording history after a reconnect. Time moves when the test
// advances it, so tests wait for a log line, an event or a sleep first: the reader runs on another
// thread and dates what it sees by that clock. Times in the comments are offsets from kT0.
constexpr std::uint64_t kT0Ms = platform::runtime::ManualTime::default_unix_micros / 1'000;

// Gives the reader a new stream at each open and keeps them all, in order, so a test can script a
// stream or inspect it after the reader is done with it. The mutex is there because the reader
// opens on the IO thread while the test thread looks on.
class ScriptedOpener final : public StreamOpener {
public:
    explicit ScriptedOpener(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    std::shared_ptr<platform::exchange_client::SubscriptionStream> open() override {
        auto stream = std::make_shared<ScriptedStream>(executor_);
        std::lock_guard lock(mutex_);
        streams_.push_back(stream);
        return stream;
    }
    void finish_all() {
        std::lock_guard lock(mutex_);
        for (auto& stream : streams_) stream->finish();
    }
    std::size_t opened() const {
        std::lock_guard lock(mutex_);
        return streams_.size();
    }
    // The n-th stream opened (0-based), once the reader has opened it.
    ScriptedStream& stream(std::size_t n) {
        // The wait comes before the lock because opened() takes the same mutex, which is not
        // recursive, and because open() needs it to add the stream.
        EXPECT_TRUE(eventually([&] { return opened() > n; })) << "stream " << n << " never opened";
        std::lock_guard lock(mutex_);
        // The reference stays good while the opener lives: streams are never removed, and a
        // growing vector moves the pointers, not the streams.
        return *streams_.at(n);
    }

private:
    boost::asio::any_io_executor executor_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ScriptedStream>> streams_;
};

struct Query {
    std::string coin;
    std::string interval;
    std::uint64_t start_ms;
    std::uint64_t end_ms;
    friend bool operator==(const Query&, const Query&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison of query lists shows
// coins and ranges instead of raw bytes.
void PrintTo(const Query& q, std::ostream* os) {
    *os << q.coin << " " << q.interval << " " << q.start_ms << ".." << q.end_ms;
}

// Notes each query and replies with what the test set for that interval, whatever range was asked.
// Candles outside the range therefore reach the reader, and tests use this to see that it drops
// them.
class RecordingHistory final : public CandleHistory {
public:
    // A second answer for an interval replaces the first, so a test can let a failing query
    // succeed later on.
    void answer(const std::string& interval, platform::Result<std::vector<Candle>> result) {
        std::lock_guard lock(mutex_);
        answers_.insert_or_assign(interval, std::move(result));
    }
    std::vector<Query> queries() const {
        std::lock_guard lock(mutex_);
        return queries_;
    }

    boost::asio::awaitable<platform::Result<std::vector<Candle>>> candles(std::string coin, std::string interval,
                                                                          std::uint64_t start_ms,
                                                                          std::uint64_t end_ms) override {
        // Held to the end of the coroutine, which is fine because there is no co_await in the
        // body: it cannot be suspended with the mutex locked.
        std::lock_guard lock(mutex_);
        queries_.push_back({coin, interval, start_ms, end_ms});
        auto found = answers_.find(interval);
        // An interval without a set answer succeeds with no candles; a failure has to be set
        // explicitly.
        if (found == answers_.end()) co_return std::vector<Candle>{};
        co_return found->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, platform::Result<std::vector<Candle>>> answers_;
    std::vector<Query> queries_;
};

// The open time is that of a one-minute candle, 59,999 ms before the close, even where a test uses
// it in a 5- or 15-minute answer; expectations there rest on the close time and the price.
Candle candle_closing(std::uint64_t close_ms, std::string close) {
    Candle candle;
    candle.open_time = close_ms - 59'999;
    candle.close_time = close_ms;
    candle.close = {std::move(close)};
    return candle;
}

// The interval is left at the CandleBar default, which the tests expect back as timeframe 0.
// `bar.T` is the last millisecond of the minute, so the next candle opens at `bar.T` + 1.
std::string candle_frame(std::uint64_t open_ms, std::string close) {
    messages::CandleBar bar;
    bar.t = open_ms;
    bar.T = open_ms + 59'999;
    bar.c = std::move(close);
    return ingestion_test::frame("candle", messages::candle(bar));
}

// Holds one reader task and all it talks to. Tests call start() themselves, after setting any
// history answers the run needs from its beginning.
class WebSocketReaderTest : public ::testing::Test {
protected:
    explicit WebSocketReaderTest(std::int64_t wall_clock_us = platform::runtime::ManualTime::default_unix_micros)
        : time(std::make_shared<platform::runtime::ManualTime>(wall_clock_us)) {}

    void start(std::size_t capacity = 64) {
        platform::runtime::BoundedChannel<EngineEvent> channel(capacity);
        rx.emplace(std::move(channel.receiver));
        auto account = platform::crypto::parse_address(ingestion_test::kUser);
        task.emplace(platform::runtime::spawn(
            io.executor(), run_websocket("BTC", std::move(channel.sender), *account,
                                         MarketFeed{opener, history, std::nullopt}, TaskTime{time, time})));
    }
    // The task must not outlive the fixture: stop the engine side and end every stream.
    void TearDown() override {
        // Dropping the receiver first lets the reader see that the engine is gone. The rest is
        // repeated because the reader may be in a stream, which needs finishing, or in a back-off,
        // which 30 s covers as the longest one, and it may move from one to the other between
        // tries.
        if (!task) return;
        rx.reset();
        EXPECT_TRUE(eventually([&] {
            opener->finish_all();
            time->advance(30s);
            return task->is_finished();
        }));
    }

    std::optional<EngineEvent> next() { return ingestion_test::receive(*rx); }
    // Looks at all records since the fixture was made, so it cannot tell a second occurrence from
    // the first; tests that need the second count the records instead.
    bool logged(Level level, std::string_view message) {
        return eventually([&] { return logs.contains(level, message); });
    }
    bool task_finished() {
        return eventually([&] { return task->is_finished(); });
    }
    // Waits for the reader's back-off sleep and lets it pass.
    void pass_backoff(std::size_t sleeps_so_far) {
        // The new sleep must be registered before the clock moves, or the advance would pass it
        // by. Advancing by exactly its length keeps the clock equal to the sum of the waits.
        ASSERT_TRUE(eventually([&] { return time->sleeping() == 1 && time->sleeps().size() == sleeps_so_far + 1; }));
        time->advance(time->sleeps().back());
    }

    platform::log::Capture logs;
    // Declared before `opener`, whose initialiser takes this executor; members are built in
    // declaration order and destroyed in reverse, so the IO thread also outlasts the task handle.
    test_support::IoThread io;
    std::shared_ptr<platform::runtime::ManualTime> time;
    std::shared_ptr<ScriptedOpener> opener = std::make_shared<ScriptedOpener>(io.executor());
    std::shared_ptr<RecordingHistory> history = std::make_shared<RecordingHistory>();
    std::optional<ingestion_test::EventReceiver> rx;
    std::optional<platform::runtime::JoinHandle> task;
};

TEST_F(WebSocketReaderTest, InitialConnectSubscribesTheTenChannelsInOrderAndMapsMessages) {
    start();
    ScriptedStream& stream = opener->stream(0);
    std::vector<std::string> made;
    // No Connected has been pushed yet: the reader subscribes as soon as it has the stream,
    // without waiting for the connection.
    ASSERT_TRUE(eventually([&] { return stream.subscriptions().size() == 10; }));
    for (const auto& subscription : stream.subscriptions()) made.push_back(subscription.dump());
    EXPECT_EQ(made, ingestion_test::expected_market_subscriptions());

    stream.push(Connected{});
    messages::Trade trade;
    trade.time = kT0Ms;
    trade.tid = 77;
    stream.push_message(ingestion_test::frame("trades", messages::trades({trade})));
    auto event = next();
    ASSERT_TRUE(event);
    const auto* mapped = std::get_if<EngineEvent::Trade>(&event->value);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->tid, 77u);
    EXPECT_EQ(mapped->ts_us, kT0Ms * 1'000);

    EXPECT_TRUE(logged(Level::Info, "WebSocket connected (initial)"));
    EXPECT_TRUE(history->queries().empty());
    EXPECT_FALSE(logs.contains(Level::Warn, "WebSocket reconnected \u2014 backfilling missed candles"));
}

TEST_F(WebSocketReaderTest, ReconnectBackfillsOnlyCandlesClosedSinceTheLastOneOfEachInterval) {
    // Minutes open at kT0 - 20 s (A), kT0 + 40 s (B), kT0 + 100 s (C), kT0 + 160 s (D); at
    // kT0 + 100 s a 5- and a 15-minute candle close too. The engine started at kT0 - 60 s.
    const std::uint64_t a = kT0Ms - 20'000, b = a + 60'000, c = b + 60'000, d = c + 60'000;
    // A went out live and C is still open at the reconnect, so B alone may pass. Its 10.75 differs
    // from the 10.5 last seen live, which shows that the event carries the history's close.
    history->answer("1m", std::vector<Candle>{candle_closing(b - 1, "9.0"), candle_closing(c - 1, "10.75"),
                                              candle_closing(d - 1, "11.0")});
    // Each answer ends with the candle still open, which is left to the live feed.
    history->answer("5m", std::vector<Candle>{candle_closing(c - 1, "5.0"), candle_closing(c + 299'999, "5.5")});
    history->answer("15m", std::vector<Candle>{candle_closing(c - 1, "15.0"), candle_closing(c + 899'999, "15.5")});
    start();
    ScriptedStream& stream = opener->stream(0);
    stream.push(Connected{});
    time->advance(1s);
    stream.push_message(candle_frame(a, "9.0"));
    time->advance(40s);
    stream.push_message(candle_frame(b, "10.0"));  // A closed: delivered live
    EXPECT_EQ(next(), EngineEvent(EngineEvent::CandleClosed{(b - 1) * 1'000, 9.0, 0}));
    time->advance(29s);
    stream.push_message(candle_frame(b, "10.5"));
    stream.push(Disconnected{});
    // The loss must be dated kT0 + 70 s before the clock moves on; the gap of 60 s checked below
    // depends on it.
    ASSERT_TRUE(logged(Level::Warn, "WebSocket disconnected, awaiting reconnect"));

    // B closes during the silence; the replacement comes at kT0 + 130 s.
    time->advance(60s);
    const std::uint64_t r = kT0Ms + 130'000;
    stream.push(Connected{});
    const std::vector<EngineEvent> backfilled{EngineEvent::CandleClosed{(c - 1) * 1'000, 10.75, 0},
                                              EngineEvent::CandleClosed{(c - 1) * 1'000, 5.0, 1},
                                              EngineEvent::CandleClosed{(c - 1) * 1'000, 15.0, 2}};
    for (const auto& expected : backfilled) EXPECT_EQ(next(), expected);
    // Each interval from just after its last candle: A for 1m, the start's last for 5m and 15m;
    // no 30-minute candle can have closed. Each asks a margin past the exchange's time.
    const std::uint64_t end = r + kBackfillMarginMs;
    // A closed at b - 1, so the 1m query starts at b. The 5m and 15m queries start at the opening
    // of the candle that was running at kT0, 200 s and 800 s earlier.
    EXPECT_EQ(history->queries(), (std::vector<Query>{{"BTC", "1m", b, end},
                                                      {"BTC", "5m", kT0Ms - 200'000, end},
                                                      {"BTC", "15m", kT0Ms - 800'000, end}}));
    ASSERT_TRUE(eventually([&] { return logs.with_message("candle backfill complete").size() == 3; }));
    EXPECT_EQ(logs.with_message("WebSocket reconnected \u2014 backfilling missed candles").at(0).field("gap_secs"), "60");
    std::vector<std::string> completed;
    for (const auto& record : logs.with_message("candle backfill complete")) {
        completed.push_back(*record.field("hc_interval") + "=" + *record.field("backfilled"));
    }
    // One each, although the answers held three, two and two candles: the count covers what was
    // sent, not what was received.
    EXPECT_EQ(completed, (std::vector<std::string>{"OneMinute=1", "FiveMinutes=1", "FifteenMinutes=1"}));

    // Close detection starts afresh: C is only stored, D closes C.
    stream.push_message(candle_frame(c, "11.0"));
    time->advance(31s);
    stream.push_message(candle_frame(d, "12.0"));
    EXPECT_EQ(next(), EngineEvent(EngineEvent::CandleClosed{(d - 1) * 1'000, 11.0, 0}));

    // A drop and a reconnect within D asks for nothing and sends nothing again.
    stream.push(Disconnected{});
    time->advance(5s);
    stream.push(Connected{});
    // Waits for a count of two because the line from the first reconnect is still in the log.
    ASSERT_TRUE(eventually([&] {
        return logs.with_message("WebSocket reconnected \u2014 backfilling missed candles").size() == 2;
    }));
    stream.push_message(candle_frame(d, "12.5"));
    // This candle opens at kT0 + 220 s and closes D, while the clock stands at kT0 + 166 s. D is
    // sent with 12.5, the last price seen after the reconnect.
    stream.push_message(candle_frame(d + 60'000, "13.0"));
    EXPECT_EQ(next(), EngineEvent(EngineEvent::CandleClosed{(d + 59'999) * 1'000, 12.5, 0}));
    EXPECT_EQ(history->queries().size(), 3u);
}

TEST_F(WebSocketReaderTest, AFailedQueryIsAskedAgainAtTheNextReconnectAndAStormStaysWithinEightAMinute) {
    history->answer("1m", platform::Error{"HTTP 429 body=rate limited"});
    start();
    ScriptedStream& stream = opener->stream(0);
    stream.push(Connected{});
    time->advance(2min);  // a minute has closed since the start: each reconnect wants it
    for (std::size_t n = 1; n <= 12; ++n) {
        stream.push(Disconnected{});
        time->advance(1s);
        stream.push(Connected{});
        // Each reconnect is seen through before the next drop, so the loop makes twelve separate
        // ones.
        ASSERT_TRUE(eventually([&] {
            return logs.with_message("WebSocket reconnected \u2014 backfilling missed candles").size() == n;
        }));
    }
    // The 1m query fails at each of the 12 reconnects, by the set error or by the budget. Other
    // intervals can be refused as well, hence at least 12.
    ASSERT_TRUE(eventually([&] { return logs.with_message("candle backfill failed").size() >= 12; }));
    // 12 reconnects in 12 s: the first 8 ask, the rest are refused by the budget.
    std::size_t asked = 0;
    // The budget is shared by all intervals, and the 5- and 15-minute candles that closed at kT0 +
    // 100 s may use some of it, so the 1m share is not fixed to a number.
    for (const auto& query : history->queries()) asked += query.interval == "1m" ? 1 : 0;
    EXPECT_EQ(history->queries().size(), 8u);
    EXPECT_GT(asked, 1u);  // the same minute again: a failed query leaves its mark
    EXPECT_EQ(logs.with_message("candle backfill failed").back().field("error"), "request budget of 8 a minute spent");

    // A minute later the budget has room again.
    time->advance(1min);
    history->answer("1m", std::vector<Candle>{});
    stream.push(Disconnected{});
    stream.push(Connected{});
    ASSERT_TRUE(eventually([&] { return history->queries().size() > 8u; }));
}

TEST_F(WebSocketReaderTest, OnlyMessagesTheMappingTurnsIntoEventsAreReportedAccepted) {
    start();
    ScriptedStream& stream = opener->stream(0);
    stream.push(Connected{});
    messages::Trade trade;
    trade.tid = 5;
    const std::string accepted = ingestion_test::frame("trades", messages::trades({trade}));
    // An unmapped channel, broken JSON and data of the wrong type come before the good trade;
    // messages are read in order, so the trade's event shows that the others have been dealt with.
    for (const std::string& text : {std::string(R"({"channel":"pong"})"),
                                    std::string(R"({"channel":"trades",##garbage})"),
                                    std::string(R"({"channel":"trades","data":7})"), accepted}) {
        stream.push_message(text);
    }
    ASSERT_TRUE(next());
    EXPECT_EQ(stream.accepted_messages(), std::vector<std::string>{accepted});
}

TEST_F(WebSocketReaderTest, ADisconnectBeforeTheFirstConnectBackfillsFromTheLatestDisconnect) {
    start();
    ScriptedStream& stream = opener->stream(0);
    stream.push(Disconnected{});
    ASSERT_TRUE(logged(Level::Warn, "WebSocket disconnected, awaiting reconnect"));
    time->advance(50s);
    stream.push(Disconnected{});
    // The second loss must be dated kT0 + 50 s before the clock moves. The gap then counts from
    // it, 55 - 50 = 5 s, while the query still starts from the candle running at kT0.
    ASSERT_TRUE(eventually([&] { return logs.with_message("WebSocket disconnected, awaiting reconnect").size() == 2; }));
    time->advance(5s);
    stream.push(Connected{});

    ASSERT_TRUE(eventually([&] { return logs.with_message("candle backfill complete").size() == 1; }));
    // Only the minute that closed at kT0 + 40 s is missing since the start at kT0 (20 s into a minute).
    EXPECT_EQ(history->queries(),
              (std::vector<Query>{{"BTC", "1m", kT0Ms - 20'000, kT0Ms + 55'000 + kBackfillMarginMs}}));
    EXPECT_EQ(logs.with_message("WebSocket reconnected \u2014 backfilling missed candles").at(0).field("gap_secs"), "5");
    EXPECT_FALSE(logs.contains(Level::Info, "WebSocket connected (initial)"));
}

TEST_F(WebSocketReaderTest, EndedStreamsAreReopenedAfterADelayThatDoublesToThirtySecondsAndIsNeverReset) {
    start();
    std::vector<std::string> logged_backoffs;
    for (std::size_t n = 0; n < 8; ++n) {
        ScriptedStream& stream = opener->stream(n);
        // Ends a stream only after the reader has subscribed on it, so each round covers a stream
        // that was really in use.
        ASSERT_TRUE(eventually([&] { return stream.subscriptions().size() == 10; }));
        if (n == 3) {
            // A connection that comes up does not reset the delay; the end of the previous
            // stream counts as the disconnect that this first connection backfills.
            stream.push(Connected{});
            ASSERT_TRUE(eventually([&] {
                return logs.with_message("WebSocket reconnected \u2014 backfilling missed candles").size() == 1;
            }));
            // Stream 3 came after waits of 1, 2 and 4 s, within the minute the task started in.
            EXPECT_EQ(logs.with_message("WebSocket reconnected \u2014 backfilling missed candles")[0].field("gap_secs"), "4");
        }
        stream.finish();
        pass_backoff(n);
    }
    std::vector<std::chrono::milliseconds> waits;
    for (auto sleep : time->sleeps()) waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(sleep));
    // Doubling 16 s would give 32 s, so the limit of 30 s applies from the sixth wait on. The 8 s
    // after stream 3 shows that its connection did not bring the delay back to 1 s.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}));
    for (const auto& record : logs.with_message("WebSocket stream terminated, reconnecting")) {
        EXPECT_EQ(record.level, Level::Warn);
        logged_backoffs.push_back(*record.field("backoff_ms"));
    }
    EXPECT_EQ(logged_backoffs,
              (std::vector<std::string>{"1000", "2000", "4000", "8000", "16000", "30000", "30000", "30000"}));
    ScriptedStream& ninth = opener->stream(8);
    EXPECT_TRUE(eventually([&] { return ninth.subscriptions().size() == 10; }));
    EXPECT_FALSE(logs.contains(Level::Info, "WebSocket connected (initial)"));
}

TEST_F(WebSocketReaderTest, AStreamEndingAfterTheEngineStoppedEndsTheTask) {
    start();
    ScriptedStream& stream = opener->stream(0);
    stream.push(Connected{});
    rx.reset();
    stream.finish();
    ASSERT_TRUE(task_finished());
    EXPECT_TRUE(logs.contains(Level::Info, "WebSocket consumer shutting down (engine channel closed)"));
    EXPECT_FALSE(logs.contains(Level::Warn, "WebSocket stream terminated, reconnecting"));
    EXPECT_EQ(opener->opened(), 1u);
    // The closed channel is noticed when the stream ends, before any back-off, so there is neither
    // a sleep nor a second stream.
    EXPECT_TRUE(time->sleeps().empty());
}

TEST_F(WebSocketReaderTest, AFailedSendEndsTheTaskSilentlyAndClosesTheStream) {
    start();
    ScriptedStream& stream = opener->stream(0);
    stream.push(Connected{});
    // Makes sure the connection was handled while the engine was still there, so that the trade
    // below is what meets the closed channel.
    ASSERT_TRUE(logged(Level::Info, "WebSocket connected (initial)"));
    rx.reset();
    stream.push_message(ingestion_test::frame("trades", messages::trades({{}})));
    ASSERT_TRUE(task_finished());
    // Checked before TearDown finishes the streams, so it is the reader that stopped this one. The
    // missing shutdown line tells this way out from that of a stream that ends.
    EXPECT_TRUE(stream.stopped());
    EXPECT_FALSE(logs.contains(Level::Info, "WebSocket consumer shutting down (engine channel closed)"));
    EXPECT_EQ(opener->opened(), 1u);
}

TEST_F(WebSocketReaderTest, AnEngineThatStopsDuringTheBackfillEndsTheTaskWithoutTheCompletionLog) {
    // At kT0 + 60 s the first candle has closed and the second is still open, so the backfill has
    // one event to send, and that send fails.
    history->answer("1m", std::vector<Candle>{candle_closing(kT0Ms + 39'999, "1.0"), candle_closing(kT0Ms + 99'999, "2.0")});
    start();
    ScriptedStream& stream = opener->stream(0);
    // A loss before the first connection makes the later Connected count as a reconnect; without
    // it the reader would not query the history at all.
    stream.push(Disconnected{});
    ASSERT_TRUE(logged(Level::Warn, "WebSocket disconnected, awaiting reconnect"));
    rx.reset();
    time->advance(1min);  // a minute closes meanwhile
    stream.push(Connected{});
    ASSERT_TRUE(task_finished());
    EXPECT_EQ(history->queries().size(), 1u);
    EXPECT_FALSE(logs.contains(Level::Info, "candle backfill complete"));
    EXPECT_FALSE(logs.contains(Level::Info, "WebSocket consumer shutting down (engine channel closed)"));
}

}  // namespace
}  // namespace brackwater::ingestion
