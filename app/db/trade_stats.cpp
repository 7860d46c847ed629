/*
 * Turns sums over the closed trades into ratios and averages, then writes them as one JSON object
 * with a fixed key order. Only the win rate and the profit factor are computed here; the other
 * figures pass through unchanged.
 */
#include "app/db/trade_stats.hpp"

#include "app/db/json_text.hpp"

#include <limits>

namespace tarnwell::db {

TradeStats trade_stats_from(const TradeAggregates& a) {
    // No trades would make the win rate 0/0, which is NaN, so the zero defaults are returned
    // instead.
    if (a.count == 0) return TradeStats{};
    TradeStats stats;
    stats.win_rate = static_cast<double>(a.wins) / static_cast<double>(a.count);
    stats.avg_win = a.avg_win;
    stats.avg_loss = a.avg_loss;
    // A profit of 300 against a loss of 120 gives 2.5. The loss is tested first because dividing
    // by 0 with no profit would give NaN.
    if (a.gross_loss > 0.0) {
        stats.profit_factor = a.gross_profit / a.gross_loss;
    } else {
        stats.profit_factor = a.gross_profit > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    stats.total_pnl = a.total_pnl;
    stats.trade_count = a.count;
    return stats;
}

std::string to_json(const TradeStats& stats) {
    JsonText out;
    out.append("{\"win_rate\":");
    out.append_double(stats.win_rate);
    out.append(",\"avg_win\":");
    out.append_double(stats.avg_win);
    out.append(",\"avg_loss\":");
    out.append_double(stats.avg_loss);
    out.append(",\"profit_factor\":");
    out.append_double(stats.profit_factor);
    out.append(",\"total_pnl\":");
    out.append_double(stats.total_pnl);
    out.append(",\"trade_count\":");
    out.append_int(stats.trade_count);
    out.push_back('}');
    return std::string(out.view());
}

}  // namespace tarnwell::db
