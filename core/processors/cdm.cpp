/*
 * Follows signed trade volume against its own slow average and reports momentum flips, extreme
 * levels and divergence from price. CdmProcessor::update refreshes the normalized level on each
 * trade, but momentum and the swing comparison move only when bars_ closes a volume bar. A
 * divergence found there is then held for a number of bars through hold_remaining_.
 */
#include "core/processors/cdm.hpp"

#include <cmath>

namespace brackwater {
namespace {

std::int8_t sign_of(double value) {
    if (value > 0.0) return 1;
    if (value < 0.0) return -1;
    return 0;
}

constexpr double kExtremeZone = 2.0;
constexpr std::size_t kSwingCapacity = 10;

}  // namespace

CdmProcessor::CdmProcessor(const CdmConfig& config)
    : config_(config),
      bars_(WindowSet::from_specs({WindowSpec{config.bar_size, WindowKind::Volume, 0}}, 0)),
      detrended_history_(static_cast<std::size_t>(config.lookback) + 2),
      price_swings_(kSwingCapacity),
      cdm_swings_(kSwingCapacity),
      trend_(2.0 / 801.0),
      level_stats_(2.0 / 401.0),
      momentum_stats_(2.0 / 401.0) {}

CdmChanges CdmProcessor::update(const EngineEvent::Trade& trade) {
    CdmChanges changes;

    output.cumulative_delta += trade.side == TradeSide::Buy ? trade.sz : -trade.sz;
    detrended_ = output.cumulative_delta - trend_.update(output.cumulative_delta);
    output.cdm_normalized = level_stats_.update(detrended_);

    if (!bars_.on_trade(trade.sz, trade.px).empty()) {
        ++bar_count_;
        detrended_history_.push(detrended_);
        // The newest bar is back(0), so a lookback of 5 needs six stored bars before back(5)
        // exists.
        if (detrended_history_.len() > config_.lookback) {
            const double momentum =
                detrended_history_.back(0) -
                detrended_history_.back(static_cast<std::size_t>(config_.lookback));
            output.cdm_momentum = momentum;
            output.cdm_momentum_zscore = momentum_stats_.update(momentum);
            const std::int8_t sign = sign_of(momentum);
            // Momentum going from positive to exactly 0 counts as a flip; going from 0 to either
            // side does not.
            changes.momentum_flipped = momentum_sign_ != 0 && sign != momentum_sign_;
            momentum_sign_ = sign;
            prev_momentum_ = momentum;
        }
        price_swings_.close_bar();
        cdm_swings_.close_bar();
        // Only closed bars enter the comparison, so it can change only here.
        swings_diverge_ = price_swings_.diverges_from(cdm_swings_);
        if (hold_remaining_ > 0) --hold_remaining_;
    }

    // The trade that closes a bar also opens the next bar's extremes.
    price_swings_.observe(trade.px);
    cdm_swings_.observe(output.cdm_normalized);

    // Refilled while the swings diverge, so the countdown runs only afterwards. With hold_bars at
    // 6, the bar close that ends the divergence already leaves 5, and the flag clears five bar
    // closes later.
    if (swings_diverge_) hold_remaining_ = config_.hold_bars;
    output.cdm_divergence = hold_remaining_ > 0;
    changes.divergence_active = output.cdm_divergence;

    const bool now_extreme = std::abs(output.cdm_normalized) > kExtremeZone;
    changes.zone_changed = now_extreme != extreme_;
    extreme_ = now_extreme;
    return changes;
}

}  // namespace brackwater
