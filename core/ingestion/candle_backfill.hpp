#pragma once
// After the market stream comes back, the candles that closed while it was down are taken
// from the exchange's candle history, so the engine's candle series has no gap.

#include "core/ingestion/events.hpp"
#include "platform/exchange_client/exchange_client.hpp"
#include "platform/exchange_client/info_types.hpp"
#include "platform/result/result.hpp"
#include "platform/runtime/channel.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brackwater::ingestion {

// The exchange's candle history between two times (milliseconds, both inclusive).
class CandleHistory {
public:
    virtual ~CandleHistory() = default;
    virtual boost::asio::awaitable<platform::Result<std::vector<platform::exchange_client::Candle>>> candles(
        std::string coin, std::string interval, std::uint64_t start_ms, std::uint64_t end_ms) = 0;
};

// The candle-snapshot query of the exchange's "/info", read for the backfill: each candle's
// close time "T" and close "c" only; a close that does not convert reaches the backfill as it
// came, which skips that candle alone.
class ExchangeCandleHistory final : public CandleHistory {
public:
    explicit ExchangeCandleHistory(std::shared_ptr<platform::exchange_client::ExchangeClient> client)
        : client_(std::move(client)) {}

    boost::asio::awaitable<platform::Result<std::vector<platform::exchange_client::Candle>>> candles(
        std::string coin, std::string interval, std::uint64_t start_ms, std::uint64_t end_ms) override;

private:
    std::shared_ptr<platform::exchange_client::ExchangeClient> client_;
};

struct BackfillInterval {
    std::string_view interval;     // as subscribed and queried
    std::string_view hc_interval;  // as logged
    std::uint64_t candles;         // how far back before the disconnect to ask
    std::uint64_t length_ms;
    std::uint8_t timeframe;
};

inline constexpr std::array<BackfillInterval, 4> kBackfillIntervals{{
    {"1m", "OneMinute", 100, 60'000, 0},
    {"5m", "FiveMinutes", 100, 300'000, 1},
    {"15m", "FifteenMinutes", 50, 900'000, 2},
    {"30m", "ThirtyMinutes", 50, 1'800'000, 3},
}};

// Sends, per interval in table order, every candle that closed between the disconnect and the
// reconnect. A failed query costs that interval only; a candle whose close does not convert to a
// price above 0 is skipped. False when a send found the engine gone (the caller ends at once).
boost::asio::awaitable<bool> backfill_candles(CandleHistory& history, std::string_view coin,
                                              std::uint64_t disconnect_ms, std::uint64_t reconnect_ms,
                                              std::uint64_t gap_secs,
                                              platform::runtime::Sender<EngineEvent>& events);

}  // namespace brackwater::ingestion
