/*
 * Turns each trade into an oscillator value from 0 to 100 and reports zone changes and divergence
 * from price. AmroProcessor::update weights the price move by order flow and folds it into an up
 * and a down average, whose ratio gives the value. The value then feeds value_window_, from which
 * adapt_thresholds draws the limits, and a swing tracker that is compared with the price swings.
 * Each stage reads what the one before left in output, so their order matters.
 */
#include "core/processors/amro.hpp"

#include "core/primitives/saturating.hpp"

#include <algorithm>
#include <cmath>

namespace brackwater {
namespace {

constexpr double kBaseTimeConstantUs = 606'246'218.0;
constexpr std::uint64_t kAdaptAfterTrades = 100;
constexpr std::uint64_t kAdaptAfterUs = 299'999'999;
constexpr std::size_t kSwingCapacity = 10;

}  // namespace

AmroThresholds adapt_thresholds(double high, double low, AmroThresholds current) {
    const double spread = high - low;
    // Negated so that a NaN spread also keeps the current thresholds. Quantiles 80 and 40 lie 40
    // apart around 60 and give 71 and 49; 65 and 50 are used as they stand.
    if (!(spread >= 12.0)) return current;
    if (spread > 22.0) {
        const double middle = (high + low) / 2.0;
        return {middle + 11.0, middle - 11.0};
    }
    return {high, low};
}

AmroProcessor::AmroProcessor()
    : value_window_(1'800, 50),
      price_swings_(kSwingCapacity),
      amro_swings_(kSwingCapacity),
      bars_(WindowSet::from_specs({WindowSpec{1.0, WindowKind::Volume, 0}}, 0)) {}

AmroChanges AmroProcessor::update(const EngineEvent::Trade& trade, double vol_percentile,
                                  double flow_1m) {
    const double price = trade.px;
    if (!last_price_) {
        last_price_ = price;
        last_trade_time_ = trade.ts_us;
        adapt_start_ = trade.ts_us;
        return {};
    }

    const double move = price - *last_price_;
    last_price_ = price;
    ++trade_count_;

    // A move with the one-minute flow counts up to 1.5 times, against it down to 0.5 times.
    const double flow = 2.0 * (flow_1m - 0.5);
    const double flow_sign = flow >= 0.0 ? 1.0 : -1.0;
    // With flow_1m at 0.9, flow is 0.8: a rise of 2 counts as 1.4 * 2 = 2.8, a fall of 2 as 0.6 *
    // 2 = 1.2.
    const double agreement = move >= 0.0 ? flow_sign : -flow_sign;
    const double weighted_move = (1.0 + 0.5 * std::abs(flow) * agreement) * move;

    const double time_constant_us = (2.0 * vol_percentile + 1.0) * kBaseTimeConstantUs;
    const auto elapsed_us = static_cast<double>(saturating_elapsed(trade.ts_us, *last_trade_time_));
    const double x = elapsed_us / time_constant_us;
    // 1 - exp(-x) < x, so short gaps (the usual case) take the 0.001 floor without the call.
    const double alpha = x <= 0.001 ? 0.001 : std::clamp(1.0 - std::exp(-x), 0.001, 0.05);
    last_trade_time_ = trade.ts_us;
    output.amro_time_constant = time_constant_us / 1'000'000.0;

    up_average_ = (1.0 - alpha) * up_average_ + alpha * std::max(weighted_move, 0.0);
    down_average_ = (1.0 - alpha) * down_average_ + alpha * std::max(-weighted_move, 0.0);

    // Averages of 3 up and 1 down give 100 - 100 / 4 = 75. The guard avoids a division by zero
    // while no fall has been averaged in.
    output.amro_value =
        down_average_ < 1e-15 ? 100.0 : 100.0 - 100.0 / (up_average_ / down_average_ + 1.0);
    value_window_.insert(output.amro_value);

    // adapt_start_ stays at the first trade, so this is a warm-up and not a repeating interval.
    if (trade_count_ >= kAdaptAfterTrades &&
        saturating_elapsed(trade.ts_us, *adapt_start_) > kAdaptAfterUs) {
        const AmroThresholds thresholds =
            adapt_thresholds(value_window_.value_at(0.85), value_window_.value_at(0.15),
                             {output.amro_upper_thresh, output.amro_lower_thresh});
        output.amro_upper_thresh = thresholds.upper;
        output.amro_lower_thresh = thresholds.lower;
    }

    if (!bars_.on_trade(trade.sz, price).empty()) {
        price_swings_.close_bar();
        amro_swings_.close_bar();
        // Only closed bars enter the comparison, so it can change only here.
        output.amro_divergence = price_swings_.diverges_from(amro_swings_);
    }
    // Observed after the close, so the trade that completes a bar counts towards the next bar's
    // extremes.
    price_swings_.observe(price);
    amro_swings_.observe(output.amro_value);

    AmroChanges changes;
    changes.divergence = output.amro_divergence;
    const bool above = output.amro_value > output.amro_upper_thresh;
    const bool below = output.amro_value < output.amro_lower_thresh;
    changes.zone_changed = above != above_upper_ || below != below_lower_;
    changes.changed = changes.zone_changed || output.amro_divergence;
    above_upper_ = above;
    below_lower_ = below;
    return changes;
}

}  // namespace brackwater
