/*
 * Answers the page's questions about the past from the store, and its question about current mid
 * prices from a channel reader. The row histories turn a look-back into a start time where they
 * have one, run one query and pass the result through a shared helper that words the failure.
 */
#include "app/commands/dashboard/history.hpp"

#include "app/db/lookback.hpp"

#include <chrono>
#include <stdexcept>

namespace tarnwell::commands {
namespace {

// The rows arrive as finished JSON text; the copy into a string gives the reply its own text,
// independent of `rows`.
Outcome answer(platform::Result<db::JsonText> rows) {
    if (!rows) return platform::make_error("query error: " + rows.message());
    return Reply::from_text(std::string(rows->view()));
}

}  // namespace

Outcome get_trade_log(db::Database& store, std::int64_t limit) { return answer(store.trade_log(limit)); }

Outcome get_recent_signals(db::Database& store, std::int64_t limit) { return answer(store.recent_signals(limit)); }

Outcome get_equity_curve(db::Database& store, std::uint32_t days, std::int64_t now_us) {
    return answer(store.equity_curve(db::lookback_start(now_us, days, db::microseconds_per_day)));
}

Outcome get_heartbeat_history(db::Database& store, std::uint32_t hours, std::int64_t now_us) {
    return answer(store.heartbeat_history(db::lookback_start(now_us, hours, db::microseconds_per_hour)));
}

Outcome get_indicator_history(db::Database& store, std::uint32_t hours, const std::optional<std::string>& coin,
                              std::int64_t now_us) {
    // The view refers to the caller's string, which outlives the query because the store call
    // finishes before this function returns.
    std::optional<std::string_view> market;
    if (coin) market = *coin;
    return answer(store.indicator_history(db::lookback_start(now_us, hours, db::microseconds_per_hour), market));
}

// The statistics come back as a typed value, so they are turned into JSON here and do not pass
// through answer().
Outcome get_stats(db::Database& store) {
    auto stats = store.stats();
    if (!stats) return platform::make_error("query error: " + stats.message());
    return Reply::from_text(db::to_json(*stats));
}

Outcome get_mid_prices(const MidPriceReader& mid_prices) {
    return to_json(mid_prices.value());
}

std::int64_t wall_clock_us() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
    // Tests the unrounded time: duration_cast rounds toward zero, so 500 ns before the epoch would
    // give 0 microseconds and pass.
    if (since_epoch.count() < 0) throw std::runtime_error("system clock before epoch");
    return us;
}

}  // namespace tarnwell::commands
