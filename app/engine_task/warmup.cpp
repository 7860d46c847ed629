/*
 * Reduces the exchange's candle answer to the plain closes that seed the engine. The candles are
 * queried, sorted by close time and cut off before the newest one.
 */
#include "app/engine_task/warmup.hpp"

#include "platform/log/log.hpp"

#include <algorithm>

namespace tarnwell::engine_task {

boost::asio::awaitable<WarmupCandles> fetch_warmup_closes(platform::exchange_client::ExchangeClient& client,
                                                          std::string coin, WarmupTimeframe timeframe,
                                                          std::uint64_t now_ms) {
    // The subtraction is unsigned and would wrap for a small clock value, so such a window starts
    // at 0.
    const std::uint64_t start = now_ms > timeframe.lookback_ms ? now_ms - timeframe.lookback_ms : 0;
    auto candles = co_await client.candle_snapshot(std::move(coin), std::string(timeframe.interval), start, now_ms);
    WarmupCandles taken;
    if (!candles) {
        platform::log::warn("tarnwell_app::engine_task", "candle warmup failed",
                            {{"error", candles.message()}, {"interval", timeframe.interval}});
        co_return taken;
    }
    std::stable_sort(candles->begin(), candles->end(),
                     [](const auto& a, const auto& b) { return a.close_time < b.close_time; });
    const std::uint64_t open_close_time = candles->empty() ? 0 : candles->back().close_time;
    taken.closes.reserve(candles->size());
    for (const auto& candle : *candles) {
        // Sorting lets the loop stop at the first candle sharing the newest close time, duplicates
        // included: of 60, 120, 180, 180 it takes 60 and 120. A single candle gives nothing.
        if (candle.close_time >= open_close_time) break;
        if (const auto close = candle.close.to_double()) {
            taken.closes.push_back(*close);
            taken.last_close_ms = candle.close_time;
        }
    }
    co_return taken;
}

}  // namespace tarnwell::engine_task
