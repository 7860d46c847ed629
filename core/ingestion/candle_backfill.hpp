#pragma once
// After the market stream comes back, the candles that closed since the last one the engine
// has of each interval are taken from the exchange's candle history, so the engine's candle
// series has no gap and no candle twice. The requests come out of a budget (8 a minute), so
// that a storm of reconnects leaves the exchange's request weight to the orders.

#include "core/ingestion/events.hpp"
#include "platform/exchange_client/exchange_client.hpp"
#include "platform/exchange_client/info_types.hpp"
#include "platform/result/result.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/rate_window.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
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
    std::uint64_t length_ms;
    std::uint8_t timeframe;
};

inline constexpr std::array<BackfillInterval, 4> kBackfillIntervals{{
    {"1m", "OneMinute", 60'000, 0},
    {"5m", "FiveMinutes", 300'000, 1},
    {"15m", "FifteenMinutes", 900'000, 2},
    {"30m", "ThirtyMinutes", 1'800'000, 3},
}};

// Candle-snapshot requests a minute the backfill may send.
inline constexpr std::size_t kBackfillRequestsPerMinute = 8;

// Per timeframe, the close time ("T", milliseconds) of the last candle the engine has.
// Candles of an interval close one millisecond before each multiple of its length.
struct CandleMarks {
    std::array<std::uint64_t, 4> close_ms{};

    // The last candles closed at `start_ms`: what the engine's warm-up fed it.
    static CandleMarks at(std::uint64_t start_ms);
    // False for a candle at or before the mark (the engine has it); otherwise moves the mark.
    bool advance(std::uint8_t timeframe, std::uint64_t closed_at_ms);
};

// How far past the estimate of the exchange's time a backfill asks: more than the lag of that
// estimate behind the exchange (the last message's latency), so a candle that closed just before
// a reconnect is asked for.
inline constexpr std::uint64_t kBackfillMarginMs = 3'000;

// One interval's ask: the candles after its mark up to `end_ms`. The answer shows a candle
// closed when a later candle of the interval is in it, or when it closes by
// `closed_through_ms` (a live candle opened after it); only those are sent. A candle off the
// interval's grid, or opening after `latest_open_ms` (what the exchange can have shown), is not
// the exchange's and is passed over.
struct BackfillAsk {
    const BackfillInterval& row;
    std::uint64_t end_ms = 0;
    std::uint64_t closed_through_ms = 0;
    std::uint64_t latest_open_ms = UINT64_MAX;
};

// The candle an answer holds that it does not show closed: the one open as it was asked.
struct OpenCandle {
    std::uint64_t open_time_ms = 0;  // 0: none
    double close = 0.0;
};

// Sends the candles `ask` finds closed, moving the mark, and tells the candle left open. A
// request the budget refuses, or that fails, is logged and costs that interval only: its mark
// stays. A candle whose close does not convert to a price above 0 is skipped. False when a send
// found the engine gone (the caller ends at once).
boost::asio::awaitable<bool> backfill_interval(CandleHistory& history, std::string_view coin, const BackfillAsk& ask,
                                               CandleMarks& marks, std::uint64_t gap_secs,
                                               platform::runtime::RateWindow& budget,
                                               std::chrono::steady_clock::time_point now,
                                               platform::runtime::Sender<EngineEvent>& events, OpenCandle& open);

// After a reconnect: per interval in table order, when a candle after its mark can have closed
// by `exchange_now_ms`, asks up to a margin past it; `open[timeframe]` gets the candle each
// answer left open. False when a send found the engine gone.
boost::asio::awaitable<bool> backfill_candles(CandleHistory& history, std::string_view coin, CandleMarks& marks,
                                              std::uint64_t exchange_now_ms, std::uint64_t latest_open_ms,
                                              std::uint64_t gap_secs, platform::runtime::RateWindow& budget,
                                              std::chrono::steady_clock::time_point now,
                                              platform::runtime::Sender<EngineEvent>& events,
                                              std::array<OpenCandle, 4>& open);

}  // namespace brackwater::ingestion
