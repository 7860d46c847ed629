#pragma once
// Statistics over every closed trade. A trade wins when its pnl is above 0; a pnl of exactly
// 0 counts with the losses.

#include <cstdint>
#include <string>

namespace tarnwell::db {

struct TradeStats {
    double win_rate = 0.0;  // fraction 0..1
    double avg_win = 0.0;
    double avg_loss = 0.0;  // zero or negative
    double profit_factor = 0.0;  // +infinity with gains and no loss
    double total_pnl = 0.0;
    std::int64_t trade_count = 0;
};

// The aggregates as the trades table gives them.
struct TradeAggregates {
    std::int64_t count = 0;
    std::int64_t wins = 0;
    double total_pnl = 0.0;
    double avg_win = 0.0;
    double avg_loss = 0.0;
    double gross_profit = 0.0;
    double gross_loss = 0.0;  // sum of |pnl| of the non-winning trades
};

TradeStats trade_stats_from(const TradeAggregates& aggregates);

// {"win_rate":…,"avg_win":…,"avg_loss":…,"profit_factor":…,"total_pnl":…,"trade_count":…},
// non-finite numbers as null.
std::string to_json(const TradeStats& stats);

}  // namespace tarnwell::db
