/*
 * Derives imbalance measures between bid and ask from each book snapshot and reports when their
 * signs flip. ObiProcessor::on_book sums both sides with sum_side, turns the sums into ratios with
 * imbalance, and smooths the distance-weighted one. The change between successive smoothed values
 * gives the velocity, whose sign is checked before that of the size-per-order imbalance.
 */
#include "core/processors/book_imbalance.hpp"

#include <cmath>

namespace brackwater {
namespace {

std::int8_t sign_of(double value) {
    if (value > 0.0) return 1;
    if (value < 0.0) return -1;
    return 0;
}

struct SideSums {
    double size = 0.0;
    double weighted_size = 0.0;  // sizes discounted by distance from the mid
    double orders = 0.0;
};

SideSums sum_side(const std::vector<BookLevel>& levels, double mid) {
    SideSums sums;
    for (const BookLevel& level : levels) {
        sums.size += level.sz;
        // A level 0.1 % from the mid has a divisor of 0.001 * 1000 + 1 = 2 and counts half.
        sums.weighted_size += level.sz / (std::abs(level.px - mid) / mid * 1000.0 + 1.0);
        sums.orders += static_cast<double>(level.n);
    }
    return sums;
}

// Ranges from -1 (asks only) to 1 (bids only); the small term makes two empty sums give 0 instead
// of NaN.
double imbalance(double bid, double ask) { return (bid - ask) / (bid + ask + 1e-10); }

constexpr std::size_t kWeightedHistory = 20;

}  // namespace

ObiProcessor::ObiProcessor(double smoothing)
    : weighted_history_(kWeightedHistory),
      velocity_average_(2.0 / 21.0),
      weighted_average_(2.0 / (smoothing + 1.0)),
      micro_dev_stats_(2.0 / 201.0) {}

ObiChanges ObiProcessor::on_book(const EngineEvent::Book& book) {
    // A one-sided book has no mid, so output, averages and stored signs stay untouched.
    if (book.bids.empty() || book.asks.empty()) return {};

    // The first level of each side is taken as the best, so levels must arrive best first.
    const BookLevel& best_bid = book.bids.front();
    const BookLevel& best_ask = book.asks.front();
    const double mid = (best_bid.px + best_ask.px) / 2.0;
    output.obi_mid = mid;

    const SideSums bids = sum_side(book.bids, mid);
    const SideSums asks = sum_side(book.asks, mid);
    output.obi_depth_imbalance = imbalance(bids.size, asks.size);
    output.obi_weighted_imbalance =
        weighted_average_.update(imbalance(bids.weighted_size, asks.weighted_size));

    output.obi_count_imbalance = imbalance(bids.orders, asks.orders);
    const double bid_order_size = bids.size / (bids.orders + 1e-10);
    const double ask_order_size = asks.size / (asks.orders + 1e-10);
    output.obi_size_count_div = imbalance(bid_order_size, ask_order_size);

    const double top_total = best_bid.sz + best_ask.sz + 1e-10;
    output.obi_top_imbalance = (best_bid.sz - best_ask.sz) / top_total;
    // Bid 3 at 100 and ask 1 at 102 give (0.75 - 0.5) * 2 + 101 = 101.5, nearer the ask because
    // the bid is larger.
    output.obi_microprice = (best_bid.sz / top_total - 0.5) * (best_ask.px - best_bid.px) + mid;
    output.obi_micro_dev_bps = (output.obi_microprice - mid) / (mid + 1e-10) * 10'000.0;
    output.obi_micro_zscore = micro_dev_stats_.update(output.obi_micro_dev_bps);

    const std::int8_t size_sign = sign_of(output.obi_size_count_div);

    weighted_history_.push(output.obi_weighted_imbalance);
    if (weighted_history_.len() >= 2) {
        output.obi_velocity =
            velocity_average_.update(weighted_history_.back(0) - weighted_history_.back(1));
        const std::int8_t velocity_sign = sign_of(output.obi_velocity);
        const std::int8_t old_sign = velocity_sign_;
        velocity_sign_ = velocity_sign;
        if (old_sign != 0 && old_sign != velocity_sign) {
            // Stored before the early return, so the next snapshot compares with this one's sign.
            size_sign_ = size_sign;
            return {true, true};
        }
    }

    ObiChanges changes;
    changes.sign_flipped = size_sign_ != 0 && size_sign_ != size_sign;
    size_sign_ = size_sign;
    return changes;
}

}  // namespace brackwater
