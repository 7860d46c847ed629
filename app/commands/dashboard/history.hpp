#pragma once
// The store's histories and statistics, and the latest mid prices, for the page. Each is one
// store query (or one channel read) answered as JSON text; a store failure is answered as
// "query error: {}".

#include "app/db/database.hpp"
#include "app/dispatcher/dispatcher.hpp"
#include "app/state/mid_prices.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwell::commands {

Outcome get_trade_log(db::Database& store, std::int64_t limit);
Outcome get_recent_signals(db::Database& store, std::int64_t limit);
// Look-backs end at `now_us`; one that reaches below the signed 64-bit range takes every row.
Outcome get_equity_curve(db::Database& store, std::uint32_t days, std::int64_t now_us);
Outcome get_heartbeat_history(db::Database& store, std::uint32_t hours, std::int64_t now_us);
// The chart's coin's rows, or every market's without one, thinned to what a chart draws.
Outcome get_indicator_history(db::Database& store, std::uint32_t hours, const std::optional<std::string>& coin,
                              std::int64_t now_us);
Outcome get_stats(db::Database& store);

// The current map as a JSON object, coin to mid price.
Outcome get_mid_prices(const MidPriceReader& mid_prices);

// Microseconds since the Unix epoch; throws "system clock before epoch" before it.
std::int64_t wall_clock_us();

}  // namespace tarnwell::commands
