#pragma once
// What one evaluation reads: the processors' current outputs, copied by the engine loop, and
// the engine's own price, time, velocity and spread.

#include "core/engine/enums.hpp"

#include <cstdint>

namespace brackwater {

struct SetupInputs {
    // Order-book imbalance.
    double obi_weighted_imbalance = 0.0;
    double obi_size_count_div = 0.0;
    double obi_velocity = 0.0;
    // VWAP.
    double vwap_daily = 0.0;
    // Adaptive momentum oscillator.
    double amro_value = 0.0;
    double amro_upper_thresh = 0.0;
    double amro_lower_thresh = 0.0;
    bool amro_divergence = false;
    // Cumulative delta.
    double cdm_normalized = 0.0;
    double cdm_momentum = 0.0;
    double cdm_momentum_zscore = 0.0;
    bool cdm_divergence = false;
    // VPIN.
    double vpin_directional = 0.0;
    // Sweep detector.
    bool sweep_active = false;
    bool sweep_tradeable = false;
    Direction sweep_direction = Direction::Flat;
    double sweep_confidence = 0.0;
    // Wallet flow.
    double wfi_smart_flow = 0.0;
    double smart_retail_divergence = 0.0;
    double wfi_whale_rate = 0.0;
    // RSI per candle timeframe.
    double rsi14_1m = 50.0;
    double rsi14_5m = 50.0;
    double rsi14_15m = 50.0;
    double rsi14_30m = 50.0;
    // Volatility.
    VolRegime vol_regime = VolRegime::Medium;
    // Buy share of volume per horizon, 0.5 balanced.
    double flow_imb_30s = 0.5;
    double flow_imb_1m = 0.5;
    double flow_imb_5m = 0.5;
    double flow_imb_1h = 0.5;
    // Engine.
    double price = 0.0;
    std::uint64_t now = 0;     // tick time, µs
    double velocity = 0.0;     // bps per second
    double spread_bps = 0.0;
};

}  // namespace brackwater
