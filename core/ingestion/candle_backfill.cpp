/*
 * Fills the gap in the closed candles after a break: for each interval whose next candle can have
 * closed, it asks the history for what follows the interval's mark, filters and sorts the answer,
 * and sends the closed candles to the engine in time order. The marks are the state shared by the
 * whole flow; they move with each candle sent, which keeps a candle from going out twice. A false
 * result travels up through both coroutines and ends the run.
 */
#include "core/ingestion/candle_backfill.hpp"

#include "platform/log/log.hpp"

#include <algorithm>

namespace brackwater::ingestion {
namespace {

using nlohmann::json;
namespace ec = platform::exchange_client;
constexpr std::string_view kTarget = "brackwater::ingestion::websocket";

platform::Error decode_error(std::string_view path, std::string_view what) {
    return platform::Error{"failed to decode candleSnapshot: " + std::string(path) + ": " + std::string(what)};
}

// The backfill reads only each candle's close time and close. A close that is not a decimal is
// kept as it came (and then refused by the conversion), so one bad candle costs only itself.
platform::Result<std::vector<ec::Candle>> read_closes(const json& answer) {
    if (!answer.is_array()) return decode_error("candleSnapshot", "expected an array");
    std::vector<ec::Candle> candles;
    candles.reserve(answer.size());
    for (std::size_t i = 0; i < answer.size(); ++i) {
        const auto path = "candleSnapshot[" + std::to_string(i) + "]";
        const json& entry = answer[i];
        if (!entry.is_object()) return decode_error(path, "expected an object");
        const auto close_time = entry.find("T");
        // A bad close time fails the whole answer, unlike a bad close: without it the candle
        // cannot be placed on the grid or against the mark.
        if (close_time == entry.end() || !close_time->is_number_unsigned())
            return decode_error(path + ".T", "expected a whole number");
        ec::Candle candle;
        candle.close_time = close_time->get<std::uint64_t>();
        if (const auto close = entry.find("c"); close != entry.end()) {
            // A numeric close is turned back into text, so that strings and numbers go through the
            // same conversion later.
            if (close->is_string()) candle.close.text = close->get<std::string>();
            else if (close->is_number()) candle.close.text = close->dump();
        }
        candles.push_back(std::move(candle));
    }
    return candles;
}

}  // namespace

boost::asio::awaitable<platform::Result<std::vector<ec::Candle>>>
ExchangeCandleHistory::candles(std::string coin, std::string interval, std::uint64_t start_ms, std::uint64_t end_ms) {
    auto answer = co_await client_->info(
        ec::candle_snapshot_request(std::move(coin), std::move(interval), start_ms, end_ms));
    if (!answer) co_return answer.error();
    co_return read_closes(*answer);
}

CandleMarks CandleMarks::at(std::uint64_t start_ms) {
    CandleMarks marks;
    for (const BackfillInterval& row : kBackfillIntervals) {
        // Adding 1 makes a candle that closes exactly at start_ms count. With a length of 60'000,
        // a start of 119'999 gives 2 closes and the mark 119'999, while 119'998 gives 1 and
        // 59'999.
        const std::uint64_t closes = (start_ms + 1) / row.length_ms;
        marks.close_ms[row.timeframe] = closes > 0 ? closes * row.length_ms - 1 : 0;
    }
    return marks;
}

bool CandleMarks::advance(std::uint8_t timeframe, std::uint64_t closed_at_ms) {
    if (timeframe >= close_ms.size() || closed_at_ms <= close_ms[timeframe]) return false;
    close_ms[timeframe] = closed_at_ms;
    return true;
}

boost::asio::awaitable<bool> backfill_interval(CandleHistory& history, std::string_view coin, const BackfillAsk& ask,
                                               CandleMarks& marks, std::uint64_t gap_secs,
                                               platform::runtime::RateWindow& budget,
                                               std::chrono::steady_clock::time_point now,
                                               platform::runtime::Sender<EngineEvent>& events, OpenCandle& open) {
    const BackfillInterval& row = ask.row;
    const std::uint64_t length = row.length_ms;
    auto failed = [&](std::string error) {
        platform::log::error(kTarget, "candle backfill failed",
                             {{"error", error}, {"hc_interval", row.hc_interval}, {"gap_secs", gap_secs}});
    };
    // The true returned below means go on, not success: the caller moves to the next interval.
    if (budget.take(now) != std::chrono::steady_clock::duration::zero()) {
        failed("request budget of " + std::to_string(kBackfillRequestsPerMinute) + " a minute spent");
        co_return true;
    }
    auto answer =
        co_await history.candles(std::string(coin), std::string(row.interval), marks.close_ms[row.timeframe] + 1, ask.end_ms);
    if (!answer) {
        failed(answer.message());
        co_return true;
    }
    // These point into the answer, which must stay unchanged until the sending loop has ended.
    std::vector<const ec::Candle*> candles;
    for (const auto& candle : *answer) {
        // The second test keeps close_time + 1 - length from going below zero, and turns away the
        // largest 64-bit value, whose + 1 wraps to 0. At five minutes, 599'999 passes and opens at
        // 300'000.
        const bool on_grid = (candle.close_time + 1) % length == 0 && candle.close_time + 1 >= length;
        if (on_grid && candle.close_time + 1 - length <= ask.latest_open_ms &&
            candle.close_time > marks.close_ms[row.timeframe]) {
            candles.push_back(&candle);
        }
    }
    // The mark moves forward only, so a later candle sent first would make the earlier ones be
    // dropped. Candles with equal close times keep the answer's order, and the first with a usable
    // close is sent.
    std::stable_sort(candles.begin(), candles.end(),
                     [](const ec::Candle* a, const ec::Candle* b) { return a->close_time < b->close_time; });
    const std::uint64_t last_close = candles.empty() ? 0 : candles.back()->close_time;
    std::uint64_t backfilled = 0;
    for (const ec::Candle* candle : candles) {
        const auto close = candle->close.to_double();
        // Nothing after the newest close time shows that candle closed, so it is kept as open and
        // the mark stays before it. At one minute, with closes 119'999 and 179'999 and
        // closed_through_ms 0, the first is sent and the second is kept, opened at 120'000.
        if (candle->close_time >= last_close && candle->close_time > ask.closed_through_ms) {
            if (close && *close > 0.0) open = {candle->close_time + 1 - length, *close};
            continue;
        }
        if (!close || *close <= 0.0) {
            platform::log::debug(kTarget, "skipping a backfilled candle whose close does not convert",
                                 {{"close_time", candle->close_time}, {"hc_interval", row.hc_interval}});
            continue;
        }
        // A repeat of a close time already sent stops here, since the mark has reached it.
        if (!marks.advance(row.timeframe, candle->close_time)) continue;
        EngineEvent event = EngineEvent::CandleClosed{candle->close_time * 1'000, *close, row.timeframe};
        if (co_await events.send(std::move(event)) == platform::runtime::SendStatus::closed) co_return false;
        ++backfilled;
    }
    platform::log::info(kTarget, "candle backfill complete",
                        {{"backfilled", backfilled}, {"hc_interval", row.hc_interval}, {"gap_secs", gap_secs}});
    co_return true;
}

boost::asio::awaitable<bool> backfill_candles(CandleHistory& history, std::string_view coin, CandleMarks& marks,
                                              std::uint64_t exchange_now_ms, std::uint64_t latest_open_ms,
                                              std::uint64_t gap_secs, platform::runtime::RateWindow& budget,
                                              std::chrono::steady_clock::time_point now,
                                              platform::runtime::Sender<EngineEvent>& events,
                                              std::array<OpenCandle, 4>& open) {
    const std::uint64_t end_ms = exchange_now_ms + kBackfillMarginMs;
    // The intervals run one after another on the same budget, so when it runs out those later in
    // the table go without. With a one-minute mark of 119'999, the ask begins once exchange_now_ms
    // reaches 176'999, as the margin of 3'000 brings it to the next close, 179'999.
    for (const BackfillInterval& row : kBackfillIntervals) {
        // The candle after the mark closes one length later; before that nothing is missing.
        if (marks.close_ms[row.timeframe] + row.length_ms > end_ms) continue;
        // With closed_through_ms at 0, the newest usable candle time in an answer is held back as
        // open, not sent.
        const BackfillAsk ask{row, end_ms, 0, latest_open_ms};
        if (!co_await backfill_interval(history, coin, ask, marks, gap_secs, budget, now, events, open[row.timeframe]))
            co_return false;
    }
    co_return true;
}

}  // namespace brackwater::ingestion
