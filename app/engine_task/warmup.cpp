#include "app/engine_task/warmup.hpp"

#include "platform/log/log.hpp"

namespace tarnwell::engine_task {

boost::asio::awaitable<std::vector<double>> fetch_warmup_closes(platform::exchange_client::ExchangeClient& client,
                                                                std::string coin, WarmupTimeframe timeframe,
                                                                std::uint64_t now_ms) {
    const std::uint64_t start = now_ms > timeframe.lookback_ms ? now_ms - timeframe.lookback_ms : 0;
    auto candles = co_await client.candle_snapshot(std::move(coin), std::string(timeframe.interval), start, now_ms);
    std::vector<double> closes;
    if (!candles) {
        platform::log::warn("tarnwell_app::engine_task", "candle warmup failed",
                            {{"error", candles.message()}, {"interval", timeframe.interval}});
        co_return closes;
    }
    closes.reserve(candles->size());
    for (const auto& candle : *candles) {
        if (candle.close_time > now_ms) continue;
        if (const auto close = candle.close.to_double()) closes.push_back(*close);
    }
    co_return closes;
}

}  // namespace tarnwell::engine_task
