/*
 * Compares smoothed squared log returns with smoothed products of neighbouring absolute returns: a
 * lone large return raises the first far more than the second, and the excess is taken as jump
 * variance.
 */
#include "core/processors/bipower.hpp"

#include <algorithm>
#include <cmath>

namespace brackwater {

namespace {
constexpr double kHalfPi = 1.5707963267948966;
// Scales a per-trade deviation like the volatility factors: applied after the square root.
constexpr double kVolFactor = 5612.0;
}  // namespace

void BipowerProcessor::update(const EngineEvent::Trade& trade) {
    if (!last_price) {
        last_price = trade.px;
        return;
    }
    const double r = std::log(trade.px / *last_price);
    const double rv = realised.update(r * r);
    const double bv = bipower.update(std::fabs(r) * prev_abs_return);

    const double bv_scaled = bv * kHalfPi;
    const double jump = std::max(rv - bv_scaled, 0.0);

    // With rv at 4 and bv_scaled at 1, the jump share is 3 / 4 = 0.75.
    bipower_jump_ratio = rv > 1e-20 ? std::min(jump / rv, 1.0) : 0.0;
    bipower_continuous_vol = std::sqrt(bv_scaled) * kVolFactor;
    bipower_jump_vol = std::sqrt(jump) * kVolFactor;
    bipower_jump_zscore = ratio_stats.update(bipower_jump_ratio);
    bipower_jump_detected = bipower_jump_ratio > 0.3 && bipower_jump_zscore > 2.5;

    // Replaced only after the product above has used the previous trade's return.
    prev_abs_return = std::fabs(r);
    last_price = trade.px;
}

}  // namespace brackwater
