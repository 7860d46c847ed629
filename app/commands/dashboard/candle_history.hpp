#pragma once
// `get_candle_history`: the exchange's candles of one coin and interval over a look-back,
// fetched at the moment of the call on the network current then.

#include "app/dispatcher/dispatcher.hpp"
#include "app/state/peers.hpp"
#include "platform/exchange_client/info_types.hpp"
#include "platform/result/result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::commands {

// One of the exchange's 14 interval texts, matched exactly ("1M" is a month, "1m" a minute);
// anything else fails with "Invalid candle interval: {}".
platform::Result<std::string_view> parse_candle_interval(std::string_view text);

// [{"time":…,"open":…,"high":…,"low":…,"close":…,"volume":…},…] in the exchange's order;
// a price that does not convert is 0.
std::string candles_json(const std::vector<platform::exchange_client::Candle>& candles);

// The request span in milliseconds: now back over `lookback_hours`, never before the epoch.
std::uint64_t candle_span_start(std::uint64_t now_ms, std::uint32_t lookback_hours);

boost::asio::awaitable<Outcome> get_candle_history(boost::asio::any_io_executor executor, Peers peers,
                                                   std::string coin, std::string interval,
                                                   std::uint32_t lookback_hours);

}  // namespace tarnwell::commands
