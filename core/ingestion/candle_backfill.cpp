#include "core/ingestion/candle_backfill.hpp"

#include "platform/log/log.hpp"

namespace brackwater::ingestion {
namespace {
constexpr std::string_view kTarget = "brackwater::ingestion::websocket";
}

boost::asio::awaitable<platform::Result<std::vector<platform::exchange_client::Candle>>>
ExchangeCandleHistory::candles(std::string coin, std::string interval, std::uint64_t start_ms, std::uint64_t end_ms) {
    co_return co_await client_->candle_snapshot(std::move(coin), std::move(interval), start_ms, end_ms);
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
            if (!close) continue;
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
