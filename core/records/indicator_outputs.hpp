#pragma once
// Published outputs of the indicator processors, as the engine copies them into its live
// snapshot. Field names equal the indicators columns that store them; defaults are the
// values each processor starts with.

#include "core/engine/enums.hpp"

#include <cstdint>

namespace brackwater {

struct VolatilityOutput {
    double vol_1m = 0.0;
    double vol_5m = 0.0;
    double vol_15m = 0.0;
    double vol_1h = 0.0;
    double vol_4h = 0.0;
    double vol_percentile = 0.5;
    VolRegime vol_regime = VolRegime::Medium;
    bool deleveraging = false;
};

struct FlowImbalanceOutput {
    double flow_imb_30s = 0.5;
    double flow_imb_1m = 0.5;
    double flow_imb_5m = 0.5;
    double flow_imb_15m = 0.5;
    double flow_imb_1h = 0.5;
};

struct KyleOutput {
    double kyle_lambda = 0.0;
    double kyle_lambda_zscore = 0.0;
    double kyle_r_squared = 0.0;
};

struct BipowerOutput {
    double bipower_jump_ratio = 0.0;
    double bipower_continuous_vol = 0.0;
    double bipower_jump_vol = 0.0;
    double bipower_jump_zscore = 0.0;
    bool bipower_jump_detected = false;
};

struct HawkesOutput {
    double hawkes_intensity = 0.0;
    double hawkes_branching = 0.0;
    double hawkes_intensity_zscore = 0.0;
    bool hawkes_cascade = false;
};

struct EntropyOutput {
    double entropy_raw = 1.791759469228055;  // ln 6: six equally likely trade symbols
    double entropy_normalized = 1.0;
    double entropy_roc = 0.0;
};

struct CdmOutput {
    double cdm_normalized = 0.0;
    double cdm_momentum = 0.0;
    double cdm_momentum_zscore = 0.0;
    double cumulative_delta = 0.0;
    bool cdm_divergence = false;
};

struct VpinOutput {
    double vpin_rolling = 0.0;
    double vpin_directional = 0.0;
    double vpin_change = 0.0;
    double vpin_percentile = 0.0;
};

struct WfiOutput {
    double wfi_smart_flow = 0.0;
    double wfi_retail_flow = 0.0;
    double smart_retail_divergence = 0.0;
    double wfi_whale_rate = 0.0;
};

struct SweepOutput {
    double sweep_price = 0.0;
    double sweep_confidence = 0.0;
    std::uint64_t bars_since_sweep = 0;
    // ReversalOiFalling 0, ReversalOiSteady 1, BreakoutOiRising 2, Unconfirmed 3; 4 = none yet.
    std::uint8_t sweep_kind = 4;
    Direction sweep_direction = Direction::Flat;
    bool sweep_active = false;
    bool sweep_tradeable = false;
};

struct ObiOutput {
    double obi_depth_imbalance = 0.0;
    double obi_weighted_imbalance = 0.0;
    double obi_count_imbalance = 0.0;
    double obi_size_count_div = 0.0;
    double obi_top_imbalance = 0.0;
    double obi_velocity = 0.0;
    double obi_mid = 0.0;
    double obi_microprice = 0.0;
    double obi_micro_dev_bps = 0.0;
    double obi_micro_zscore = 0.0;
};

struct ResilienceOutput {
    double resilience_speed = 20.0;
    double resilience_ratio = 0.5;
    double resilience_zscore = 0.0;
};

struct VwapOutput {
    double vwap_session = 0.0;
    double vwap_daily = 0.0;
    double vwap_swing = 0.0;
    double vwap_upper_1 = 0.0;
    double vwap_lower_1 = 0.0;
    double vwap_upper_2 = 0.0;
    double vwap_lower_2 = 0.0;
    bool vwap_near = false;
    bool vwap_converged = false;
};

struct AmroOutput {
    double amro_value = 50.0;
    double amro_upper_thresh = 70.0;
    double amro_lower_thresh = 30.0;
    double amro_time_constant = 606.246218;  // seconds
    bool amro_divergence = false;
};

struct FundingOutput {
    double funding_rate = 0.0;
    double funding_zscore = 0.0;
    double funding_momentum = 0.0;
    double funding_curvature = 0.0;
    double funding_oi_delta = 0.0;
    OiRegime funding_oi_regime = OiRegime::Neutral;
    LeverageRegime funding_leverage_regime = LeverageRegime::Neutral;
};

}  // namespace brackwater
