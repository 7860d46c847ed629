/*
 * Times how many book snapshots the consumed side needs to regain its size after a large trade.
 * on_trade takes the reference size from the last book seen, so on_book refreshes both sizes even
 * when nothing is being measured. One measurement runs at a time, and large trades during it are
 * ignored.
 */
#include "core/processors/resilience.hpp"

#include <algorithm>

namespace brackwater {
namespace {

constexpr double kFullRefill = 1.5;
constexpr double kRecovered = 0.8;

}  // namespace

ResilienceProcessor::ResilienceProcessor()
    : speed_average_(2.0 / 31.0), speed_stats_(2.0 / 101.0) {}

void ResilienceProcessor::on_trade(const EngineEvent::Trade& trade) {
    if (armed_ || trade.sz < kShockSize) return;
    // A buy consumes the asks, a sell the bids.
    const double top = trade.side == TradeSide::Buy ? best_ask_size_ : best_bid_size_;
    if (top <= 0.0) return;
    armed_ = true;
    shock_side_ = trade.side;
    snapshots_since_shock_ = 0;
    pre_shock_size_ = top;
    max_recovery_ = 0.0;
}

void ResilienceProcessor::on_book(const EngineEvent::Book& book) {
    if (!book.bids.empty()) best_bid_size_ = book.bids.front().sz;
    if (!book.asks.empty()) best_ask_size_ = book.asks.front().sz;
    if (!armed_) return;

    const std::uint32_t snapshots = ++snapshots_since_shock_;
    const double top = shock_side_ == TradeSide::Buy ? best_ask_size_ : best_bid_size_;
    const double ratio = std::max(top / pre_shock_size_, 0.0);
    // With 10 before the trade, tops of 4 and then 8.5 give ratios 0.4 and 0.85, so it ends after
    // 2 snapshots with ratio 0.85. Without recovery it ends at kMaxSnapshots with the best ratio
    // seen.
    if (ratio > kFullRefill) {
        max_recovery_ = std::max(max_recovery_, kFullRefill);
    } else {
        max_recovery_ = std::max(max_recovery_, ratio);
        if (ratio < kRecovered && snapshots < kMaxSnapshots) return;
    }

    output.resilience_speed = speed_average_.update(static_cast<double>(snapshots));
    output.resilience_ratio = max_recovery_;
    output.resilience_zscore = speed_stats_.update(output.resilience_speed);
    armed_ = false;
}

}  // namespace brackwater
