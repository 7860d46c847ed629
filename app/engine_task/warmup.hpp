#pragma once
// Seeds the engine's four RSI14 timeframes from the exchange's recent candles.

#include "platform/exchange_client/exchange_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::engine_task {

struct WarmupTimeframe {
    std::string_view interval;
    std::uint64_t lookback_ms;
};

// 100 × 1m, 100 × 5m, 50 × 15m, 50 × 30m, in the order they are fetched and fed.
inline constexpr std::array<WarmupTimeframe, 4> warmup_timeframes{{
    {"1m", 6'000'000},
    {"5m", 30'000'000},
    {"15m", 45'000'000},
    {"30m", 90'000'000},
}};

// The closes of the timeframe's candles that closed by `now_ms`, in the exchange's order. The
// candle still open at `now_ms` is left out: the live feed sends it again when it closes, and
// one period must not count twice. A close that does not convert is skipped. A failed query
// is logged as "candle warmup failed" and gives an empty list.
boost::asio::awaitable<std::vector<double>> fetch_warmup_closes(platform::exchange_client::ExchangeClient& client,
                                                                std::string coin, WarmupTimeframe timeframe,
                                                                std::uint64_t now_ms);

}  // namespace tarnwell::engine_task
