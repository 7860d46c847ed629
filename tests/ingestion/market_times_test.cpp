// The market reader against a scripted exchange on manual time, with times the exchange cannot
// have sent and a machine that sleeps: whatever happens, every candle reaches the engine once,
// in order, with its real close, and a reconnect within one candle asks for nothing.

#include "core/ingestion/websocket_reader.hpp"

#include "platform/exchange_client/scripted_stream.hpp"
#include "platform/log/capture.hpp"
#include "platform/runtime/join_handle.hpp"
#include "platform/runtime/manual_time.hpp"
#include "tests/ingestion/ingestion_test_support.hpp"
#include "tests/support/exchange_messages.hpp"
#include "tests/support/io_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

namespace brackwater::ingestion {
namespace {

using namespace std::chrono_literals;
using platform::exchange_client::Candle;
using platform::exchange_client::Connected;
using platform::exchange_client::Disconnected;
using platform::exchange_client::ScriptedStream;
using test_support::eventually;
namespace messages = test_support::messages;

constexpr std::uint64_t k2100Ms = 4'102'444'800'000;  // 2100-01-01, on every interval's grid
constexpr std::uint64_t k2000Ms = 946'684'800'000;    // 2000-01-01, likewise
// A 30-minute boundary (also a minute's): the market starts 90 s before it.
constexpr std::uint64_t kBoundaryMs = 1'700'001'000'000;
constexpr std::uint64_t kStartMs = kBoundaryMs - 90'000;

struct Interval {
    const char* name;
    std::uint64_t length_ms;
};
constexpr Interval kIntervals[] = {{"1m", 60'000}, {"5m", 300'000}, {"15m", 900'000}, {"30m", 1'800'000}};

// A candle's close while it is open, and its real close, in its last second and in the history.
double part_way_close(std::uint64_t open_ms, std::uint64_t length_ms) {
    return 1.25 + static_cast<double>(open_ms / length_ms % 1'000);
}
double real_close(std::uint64_t open_ms, std::uint64_t length_ms) { return part_way_close(open_ms, length_ms) + 0.5; }

std::string candle_text(const Interval& interval, std::uint64_t open_ms, double close) {
    messages::CandleBar bar;
    bar.i = interval.name;
    bar.t = open_ms;
    bar.T = open_ms + interval.length_ms - 1;
    bar.c = std::to_string(close);
    return ingestion_test::frame("candle", messages::candle(bar));
}

// The exchange: its clock is the manual wall clock, and its candle history answers from the same
// market the stream shows.
class Exchange final : public CandleHistory {
public:
    explicit Exchange(std::shared_ptr<platform::runtime::ManualTime> time) : time_(std::move(time)) {}

    std::uint64_t now_ms() const { return static_cast<std::uint64_t>(time_->unix_micros() / 1'000); }
    std::size_t queries() const {
        std::lock_guard lock(mutex_);
        return queries_;
    }

    boost::asio::awaitable<platform::Result<std::vector<Candle>>> candles(std::string, std::string interval,
                                                                          std::uint64_t start_ms,
                                                                          std::uint64_t end_ms) override {
        {
            std::lock_guard lock(mutex_);
            ++queries_;
        }
        std::uint64_t length = 0;
        for (const auto& row : kIntervals) {
            if (interval == row.name) length = row.length_ms;
        }
        std::vector<Candle> answer;
        const std::uint64_t now = now_ms();
        for (std::uint64_t open = start_ms / length * length; open <= std::min(end_ms, now); open += length) {
            Candle candle;
            candle.open_time = open;
            candle.close_time = open + length - 1;
            const bool closed = now > candle.close_time;
            candle.close.text = std::to_string(closed ? real_close(open, length) : part_way_close(open, length));
            answer.push_back(std::move(candle));
        }
        co_return answer;
    }

private:
    std::shared_ptr<platform::runtime::ManualTime> time_;
    mutable std::mutex mutex_;
    std::size_t queries_ = 0;
};

class StreamOpenerForTest final : public StreamOpener {
public:
    explicit StreamOpenerForTest(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
    std::shared_ptr<platform::exchange_client::SubscriptionStream> open() override {
        std::lock_guard lock(mutex_);
        streams_.push_back(std::make_shared<ScriptedStream>(executor_));
        return streams_.back();
    }
    std::shared_ptr<ScriptedStream> first() {
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(mutex_);
            return !streams_.empty();
        }));
        std::lock_guard lock(mutex_);
        return streams_.at(0);
    }
    void finish_all() {
        std::lock_guard lock(mutex_);
        for (auto& stream : streams_) stream->finish();
    }

private:
    boost::asio::any_io_executor executor_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<ScriptedStream>> streams_;
};

// One run of the reader against the exchange, from kStartMs.
class MarketRun {
public:
    MarketRun() {
        platform::runtime::BoundedChannel<EngineEvent> channel(4096);
        rx.emplace(std::move(channel.receiver));
        auto account = platform::crypto::parse_address(ingestion_test::kUser);
        MarketFeed feed;
        feed.streams = opener;
        feed.history = exchange;
        task.emplace(platform::runtime::spawn(io.executor(), run_websocket("BTC", std::move(channel.sender), *account,
                                                                           std::move(feed), TaskTime{time, time})));
        stream = opener->first();
        stream->push(Connected{});
    }
    ~MarketRun() {
        rx.reset();
        EXPECT_TRUE(eventually([&] {
            opener->finish_all();
            time->advance(30s);
            return task->is_finished();
        }));
    }

    // Sends `text` and waits until the reader has read it: a trade frame after it is accepted.
    void push_and_wait(std::string text) {
        stream->push_message(std::move(text));
        messages::Trade marker;
        marker.time = exchange->now_ms() - trade_lag_ms;
        marker.tid = ++tid;
        const std::string trade = ingestion_test::frame("trades", messages::trades({marker}));
        stream->push_message(trade);
        ASSERT_TRUE(eventually([&] {
            const auto accepted = stream->accepted_messages();
            return !accepted.empty() && accepted.back() == trade;
        }));
        collect();
    }
    // One second of the market: every interval's candle as it stands, then a trade; the clocks
    // move on by `step`.
    void second(std::chrono::milliseconds step = 1s) {
        const std::uint64_t now = exchange->now_ms();
        std::string candles;
        for (const auto& interval : kIntervals) {
            const std::uint64_t open = now / interval.length_ms * interval.length_ms;
            const bool last_second = now + 1'000 >= open + interval.length_ms;
            const double close =
                last_second ? real_close(open, interval.length_ms) : part_way_close(open, interval.length_ms);
            stream->push_message(candle_text(interval, open, close));
        }
        push_and_wait(R"({"channel":"pong"})");
        time->advance(step);
    }
    void run_for(std::chrono::seconds span) {
        for (auto s = 0s; s < span; s += 1s) second();
    }
    // Waits until the reader has taken the loss, so that it is dated now.
    void disconnect() {
        const auto logged = [&] { return logs.with_message("WebSocket disconnected, awaiting reconnect").size(); };
        const std::size_t before = logged();
        stream->push(Disconnected{});
        ASSERT_TRUE(eventually([&] { return logged() > before; }));
    }
    void reconnect_after(std::chrono::milliseconds silence) {
        disconnect();
        time->advance(silence);
        stream->push(Connected{});
        push_and_wait(R"({"channel":"pong"})");
    }
    void collect() {
        for (auto got = rx->try_recv(); got.status == platform::runtime::TryRecvStatus::received; got = rx->try_recv()) {
            if (const auto* candle = std::get_if<EngineEvent::CandleClosed>(&got.value->value)) closed.push_back(*candle);
        }
    }

    // Every candle of `timeframe` from the one open at `from_ms` to the last closed by now,
    // each once, in order, with its real close.
    void expect_each_once_in_order(std::uint8_t timeframe, std::uint64_t from_ms) {
        const std::uint64_t length = kIntervals[timeframe].length_ms;
        std::vector<EngineEvent::CandleClosed> expected;
        for (std::uint64_t open = from_ms / length * length; open + length <= exchange->now_ms(); open += length) {
            expected.push_back({(open + length - 1) * 1'000, real_close(open, length), timeframe});
        }
        std::vector<EngineEvent::CandleClosed> got;
        for (const auto& candle : closed) {
            if (candle.timeframe == timeframe) got.push_back(candle);
        }
        EXPECT_EQ(got, expected) << "interval " << kIntervals[timeframe].name;
    }
    void expect_every_interval_once_in_order() {
        for (std::uint8_t timeframe = 0; timeframe < 4; ++timeframe) expect_each_once_in_order(timeframe, kStartMs);
    }

    platform::log::Capture logs;
    test_support::IoThread io;
    std::shared_ptr<platform::runtime::ManualTime> time =
        std::make_shared<platform::runtime::ManualTime>(static_cast<std::int64_t>(kStartMs) * 1'000);
    std::shared_ptr<Exchange> exchange = std::make_shared<Exchange>(time);
    std::shared_ptr<StreamOpenerForTest> opener = std::make_shared<StreamOpenerForTest>(io.executor());
    std::shared_ptr<ScriptedStream> stream;
    std::optional<ingestion_test::EventReceiver> rx;
    std::optional<platform::runtime::JoinHandle> task;
    std::vector<EngineEvent::CandleClosed> closed;
    std::uint64_t trade_lag_ms = 0;
    std::uint64_t tid = 0;
};

std::size_t refusals(const platform::log::Capture& logs) {
    return logs.with_message("exchange time ahead of what is known of the exchange's clock \u2014 ignored").size();
}

TEST(MarketTimesTest, ACandleOpeningFarAheadOrFarBackMovesNothing) {
    const struct {
        std::uint8_t timeframe;
        std::uint64_t open_ms;
        bool refused;  // logged as ahead of the exchange's clock
    } cases[] = {{0, k2100Ms, true}, {3, k2100Ms, true}, {0, k2000Ms, false}, {3, k2000Ms, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(kIntervals[c.timeframe].name) + " opening at " + std::to_string(c.open_ms));
        MarketRun run;
        run.run_for(20s);
        run.push_and_wait(candle_text(kIntervals[c.timeframe], c.open_ms, 7.0));
        run.run_for(20s);
        // Within one candle, a drop and a reconnect ask for nothing.
        run.reconnect_after(2s);
        run.run_for(140s);
        run.expect_every_interval_once_in_order();
        EXPECT_EQ(run.exchange->queries(), 0u);
        EXPECT_EQ(refusals(run.logs), c.refused ? 1u : 0u);
        if (c.refused) {
            const auto warned =
                run.logs.with_message("exchange time ahead of what is known of the exchange's clock \u2014 ignored");
            EXPECT_EQ(warned.at(0).field("time_ms"), std::to_string(c.open_ms));
            EXPECT_EQ(warned.at(0).field("channel"), std::string("candle ") + kIntervals[c.timeframe].name);
        }
    }
}

TEST(MarketTimesTest, ATradeBookOrBestBidAndOfferDatedFarAheadMovesNothing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"trades", ingestion_test::frame("trades", messages::trades({messages::Trade{.time = k2100Ms, .tid = 999'999}}))},
        {"l2Book", ingestion_test::frame("l2Book", messages::l2_book("BTC", k2100Ms, {{"1.0", "1.0"}}, {{"2.0", "1.0"}}))},
        {"bbo", ingestion_test::frame("bbo", messages::bbo("BTC", k2100Ms, messages::Level{"1.0", "1.0"},
                                                           messages::Level{"2.0", "1.0"}))},
    };
    for (const auto& [channel, hostile] : cases) {
        SCOPED_TRACE(channel);
        MarketRun run;
        run.run_for(35s);
        run.push_and_wait(hostile);
        run.push_and_wait(hostile);  // one burst, one WARN
        for (int n = 0; n < 3; ++n) {
            run.run_for(2s);
            run.reconnect_after(1s);
        }
        run.run_for(120s);
        run.expect_every_interval_once_in_order();
        EXPECT_EQ(run.exchange->queries(), 0u);
        ASSERT_EQ(refusals(run.logs), 1u);
        const auto warned =
            run.logs.with_message("exchange time ahead of what is known of the exchange's clock \u2014 ignored");
        EXPECT_EQ(warned[0].field("channel"), channel);
        EXPECT_EQ(warned[0].field("time_ms"), std::to_string(k2100Ms));
        EXPECT_TRUE(run.logs.with_message("candle backfill failed").empty());
    }
}

TEST(MarketTimesTest, AStreamDownAcrossASuspendIsBackfilledOnWaking) {
    MarketRun run;
    run.run_for(30s);
    run.disconnect();
    run.time->suspend(1h);  // the wall clock and the time since boot move on, the monotonic clock does not
    run.time->advance(2s);
    run.stream->push(Connected{});
    run.push_and_wait(R"({"channel":"pong"})");
    run.run_for(150s);
    run.expect_every_interval_once_in_order();
    EXPECT_EQ(run.logs.with_message("WebSocket reconnected \u2014 backfilling missed candles").at(0).field("gap_secs"),
              "3602");
}

TEST(MarketTimesTest, ACandleClosingWithinTheLastTradesLatencyOfAReconnectIsNotLost) {
    MarketRun run;
    run.trade_lag_ms = 400;
    run.run_for(29s);  // to 1 s before the minute that closes at kBoundaryMs - 60 s
    run.second(900ms);
    run.reconnect_after(300ms);  // dropped 100 ms before the minute closed, back 200 ms after
    run.run_for(100s);
    run.expect_every_interval_once_in_order();
    EXPECT_EQ(run.exchange->queries(), 1u);  // the minute only
}

}  // namespace
}  // namespace brackwater::ingestion
