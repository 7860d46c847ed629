// The candle backfill against the fake exchange's candle-snapshot answers over TLS: a candle
// whose close does not convert is skipped, the others of its interval are still sent.

#include "core/ingestion/candle_backfill.hpp"

#include "platform/log/capture.hpp"
#include "tests/ingestion/ingestion_test_support.hpp"
#include "tests/support/exchange_messages.hpp"
#include "tests/support/fake_exchange.hpp"
#include "tests/support/io_thread.hpp"

#include <gtest/gtest.h>

namespace brackwater::ingestion {
namespace {

using nlohmann::json;
using platform::log::Level;
namespace ec = platform::exchange_client;
namespace messages = test_support::messages;

constexpr std::uint64_t kDisconnectMs = 1'700'001'000'000;  // on the 30-minute grid
// Five minutes after the disconnect, which leaves room for the four one-minute candles that the
// first test answers with.
constexpr std::uint64_t kReconnectMs = kDisconnectMs + 300'000;
// Only the minutes are missing.
constexpr std::uint64_t kMarkMs = kDisconnectMs - 1;
// Intervals marked as seen up to the reconnect have no gap to fill, so only the minute interval
// sends a request and writes a log record.
constexpr std::uint64_t kNotMissingMs = kReconnectMs;

// Builds a one-minute candle from its close time. The close is the last millisecond of the minute,
// so the open lies 59'999 ms earlier: a close of kDisconnectMs + 59'999 opens exactly at
// kDisconnectMs. The price stays text, which lets the tests pass prices that are not numbers.
json candle_closing_at(std::uint64_t close_ms, const std::string& close) {
    messages::CandleBar bar;
    bar.t = close_ms - 59'999;
    bar.T = close_ms;
    bar.c = close;
    return messages::candle(bar);
}

// Runs the real client and history against the fake exchange, with a new client, channel and
// request budget for each backfill, so that the rows of a table do not share a used-up budget or
// leftover events.
class CandleBackfillTest : public ::testing::Test {
protected:
    // Runs one backfill and returns the events it sent.
    std::vector<EngineEvent> backfill(const json& answer) {
        // The answer has to be in place before the backfill runs, because the request is made
        // during it.
        fake.set_info("candleSnapshot", answer);
        auto client = ec::ExchangeClient::create(io.executor(), ec::Network::Mainnet,
                                                 {fake.http_base(), fake.ws_url(), fake.trust()});
        EXPECT_TRUE(client) << client.message();
        ExchangeCandleHistory history(*client);
        // The channel is read only after the backfill has finished, so its capacity must hold all
        // the events of one run; the tests here expect two at most.
        platform::runtime::BoundedChannel<EngineEvent> channel(64);
        // The first mark belongs to the minute interval and lies just before the disconnect; the
        // other three are already at the reconnect.
        CandleMarks marks{{kMarkMs, kNotMissingMs, kNotMissingMs, kNotMissingMs}};
        platform::runtime::RateWindow budget(kBackfillRequestsPerMinute, std::chrono::minutes(1));
        std::array<OpenCandle, 4> open{};
        EXPECT_TRUE(io.run(backfill_candles(history, "BTC", marks, kReconnectMs, UINT64_MAX, 300, budget, {},
                                            channel.sender, open)));
        // The array of open candles is local to this call, so the minute's entry is copied out for
        // the test to check.
        left_open = open[0];
        std::vector<EngineEvent> sent;
        // try_recv does not wait, so the loop ends at the first result that is not a received
        // event.
        for (auto got = channel.receiver.try_recv(); got.status == platform::runtime::TryRecvStatus::received;
             got = channel.receiver.try_recv()) {
            sent.push_back(std::move(*got.value));
        }
        return sent;
    }

    // Overwritten by each backfill() call, so it must be read before the next one.
    OpenCandle left_open;
    // Declared before the exchange and the IO thread, and so destroyed after them: the capture is
    // still there while those two shut down.
    platform::log::Capture logs;
    test_support::FakeExchange fake;
    test_support::IoThread io;
};

TEST_F(CandleBackfillTest, ACandleWhoseCloseDoesNotConvertIsSkippedAndTheOthersAreSent) {
    // The helper always writes a close text, so the absent and null rows are made by editing a
    // finished candle.
    json without_close = candle_closing_at(kDisconnectMs + 119'999, "1");
    without_close.erase("c");
    json null_close = candle_closing_at(kDisconnectMs + 119'999, "1");
    null_close["c"] = nullptr;
    const std::pair<const char*, json> bad_closes[] = {
        {"not a number", candle_closing_at(kDisconnectMs + 119'999, "x")},
        {"empty", candle_closing_at(kDisconnectMs + 119'999, "")},
        {"beyond a double", candle_closing_at(kDisconnectMs + 119'999, "1e400")},
        {"zero", candle_closing_at(kDisconnectMs + 119'999, "0")},
        {"negative", candle_closing_at(kDisconnectMs + 119'999, "-5")},
        {"null", null_close},
        {"absent", without_close},
    };
    for (const auto& [name, bad] : bad_closes) {
        SCOPED_TRACE(name);
        // Each row expects exactly one record of a kind, so the records of the row before must go.
        logs.clear();
        // The last candle is the one still open: left to the live feed, with its close so far.
        const json answer = json::array({candle_closing_at(kDisconnectMs + 59'999, "97010.5"), bad,
                                         candle_closing_at(kDisconnectMs + 179'999, "97020"),
                                         candle_closing_at(kDisconnectMs + 239'999, "97030")});
        const auto sent = backfill(answer);

        // The times are the close times in microseconds. The second candle is missing because of
        // its close, and the fourth because the last candle of an answer is held back, even though
        // its close time lies before kReconnectMs. The third shows that reading went on after the
        // bad one.
        EXPECT_EQ(sent, (std::vector<EngineEvent>{
                            EngineEvent::CandleClosed{(kDisconnectMs + 59'999) * 1'000, 97010.5, 0},
                            EngineEvent::CandleClosed{(kDisconnectMs + 179'999) * 1'000, 97020.0, 0},
                        }));
        // The candle held back closes 239'999 ms after the disconnect, so it opened 59'999 ms
        // earlier, at 180'000.
        EXPECT_EQ(left_open.open_time_ms, kDisconnectMs + 180'000);
        EXPECT_EQ(left_open.close, 97030.0);
        EXPECT_TRUE(logs.with_message("candle backfill failed").empty());
        const auto complete = logs.with_message("candle backfill complete");
        ASSERT_EQ(complete.size(), 1u);
        // Counts the events sent, not the candles received: of four candles, one was skipped and
        // one held back.
        EXPECT_EQ(complete[0].field("backfilled"), "2");
        const auto skipped = logs.with_message("skipping a backfilled candle whose close does not convert");
        ASSERT_EQ(skipped.size(), 1u);
        // A skipped candle is logged at Debug and the interval still counts as complete, unlike
        // the failures in the next test, which are errors.
        EXPECT_EQ(skipped[0].level, Level::Debug);
        EXPECT_EQ(skipped[0].field("close_time"), std::to_string(kDisconnectMs + 119'999));
    }
}

// A close that does not convert costs one candle, but an answer of the wrong shape, or a candle
// without a close time, fails the whole interval and nothing is sent.
TEST_F(CandleBackfillTest, AnAnswerThatIsNotAListOfCandlesWithCloseTimesFailsItsInterval) {
    json without_close_time = candle_closing_at(kDisconnectMs + 59'999, "1");
    without_close_time.erase("T");
    // Each error gives the path to the fault, down to the index of the candle and the name of the
    // field.
    const std::pair<json, const char*> answers[] = {
        {json::object(), "candleSnapshot: expected an array"},
        {json::array({7}), "candleSnapshot[0]: expected an object"},
        {json::array({without_close_time}), "candleSnapshot[0].T: expected a whole number"},
    };
    for (const auto& [answer, error] : answers) {
        SCOPED_TRACE(error);
        logs.clear();
        EXPECT_TRUE(backfill(answer).empty());
        const auto failed = logs.with_message("candle backfill failed");
        // One record, because only the minute interval had anything to request.
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].level, Level::Error);
        EXPECT_NE(failed[0].field("error")->find(error), std::string::npos) << *failed[0].field("error");
    }
}

}  // namespace
}  // namespace brackwater::ingestion
