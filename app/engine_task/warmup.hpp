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

// What the warm-up took of one timeframe: the closes, oldest first, and the close time of the
// last candle among them, after which the live feed takes over (0 when none was taken).
struct WarmupCandles {
    std::vector<double> closes;
    std::uint64_t last_close_ms = 0;
};

// The timeframe's candles up to `now_ms` that the answer shows closed: a later candle of the
// timeframe follows each. The candle still open (the last, whatever the local clock says) is
// left out: the live feed sends it when it closes, and one period must not count twice. A close
// that does not convert is skipped. A failed query is logged as "candle warmup failed" and
// gives nothing.
boost::asio::awaitable<WarmupCandles> fetch_warmup_closes(platform::exchange_client::ExchangeClient& client,
                                                          std::string coin, WarmupTimeframe timeframe,
                                                          std::uint64_t now_ms);

}  // namespace tarnwell::engine_task
