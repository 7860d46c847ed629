#include "core/ingestion/candle_backfill.hpp"

#include "platform/log/log.hpp"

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
        if (close_time == entry.end() || !close_time->is_number_unsigned())
            return decode_error(path + ".T", "expected a whole number");
        ec::Candle candle;
        candle.close_time = close_time->get<std::uint64_t>();
        if (const auto close = entry.find("c"); close != entry.end()) {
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

boost::asio::awaitable<bool> backfill_candles(CandleHistory& history, std::string_view coin,
                                              std::uint64_t disconnect_ms, std::uint64_t reconnect_ms,
                                              std::uint64_t gap_secs,
                                              platform::runtime::Sender<EngineEvent>& events) {
    for (const BackfillInterval& row : kBackfillIntervals) {
        const std::uint64_t lookback_ms = row.candles * row.length_ms;
        const std::uint64_t start_ms = disconnect_ms > lookback_ms ? disconnect_ms - lookback_ms : 0;
        auto candles =
            co_await history.candles(std::string(coin), std::string(row.interval), start_ms, reconnect_ms);
        if (!candles) {
            platform::log::error(kTarget, "candle backfill failed",
                                 {{"error", candles.message()}, {"hc_interval", row.hc_interval}, {"gap_secs", gap_secs}});
            continue;
        }
        std::uint64_t backfilled = 0;
        for (const auto& candle : *candles) {
            if (candle.close_time < disconnect_ms || candle.close_time > reconnect_ms) continue;
            const auto close = candle.close.to_double();
            if (!close || *close <= 0.0) {
                platform::log::debug(kTarget, "skipping a backfilled candle whose close does not convert",
                                     {{"close_time", candle.close_time}, {"hc_interval", row.hc_interval}});
                continue;
            }
            EngineEvent event = EngineEvent::CandleClosed{candle.close_time * 1'000, *close, row.timeframe};
            if (co_await events.send(std::move(event)) == platform::runtime::SendStatus::closed) co_return false;
            ++backfilled;
        }
        platform::log::info(kTarget, "candle backfill complete",
                            {{"backfilled", backfilled}, {"hc_interval", row.hc_interval}, {"gap_secs", gap_secs}});
    }
    co_return true;
}

}  // namespace brackwater::ingestion
