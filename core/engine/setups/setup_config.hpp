#pragma once
// Thresholds of the setup evaluator, copied whole into it at construction. The defaults are
// the values every engine start uses.

#include <cstdint>

namespace brackwater {

struct SetupConfig {
    double flow_half_life_secs = 60.0;
    double velocity_half_life_secs = 120.0;
    std::uint64_t price_history_len = 14400;
    double trend_min_dwell_secs = 30.0;
    double trend_flow_up = 0.56;
    double trend_flow_down = 0.44;
    double trend_velocity_threshold = 0.15;  // bps per second
    double trend_exit_flow_up = 0.48;
    double trend_exit_flow_down = 0.52;
    double trend_exit_velocity_up = -0.3;
    double trend_exit_velocity_down = 0.3;
    double trend_reversal_bps = 80.0;
    double structural_move_bps = 40.0;
    double structural_flow_threshold = 0.45;
    double flow_heavy_enter = 0.72;
    double flow_heavy_exit = 0.68;
    double flow_heavy_confirm = 0.82;
    double cdm_flip_max_change = 1.5;
    double cdm_divergence_min_zscore = 0.5;
    double cdm_recovery_zscore = 1.0;
    double cdm_momentum_threshold = 0.45;
    double vpin_informed_threshold = 0.3;
    double whale_rate_threshold = 0.1;
    double obi_velocity_threshold = 0.007;
    double rsi_extreme_oversold = 25.0;
    double rsi_strong_oversold = 30.0;
    double rsi_oversold = 35.0;
    double rsi_overbought = 65.0;
    double rsi_strong_overbought = 70.0;
    double rsi_extreme_overbought = 75.0;
    double max_spread_bps = 5.0;
    double post_trend_window_secs = 60.0;

    // Carried with the configuration for the signal-strength tracking, which this build does
    // not run; nothing reads them.
    double velocity_norm_bps = 0.4;
    double strength_half_life = 30.0;
    double flow_norm = 0.4;
    double high_vol_strength_floor = 0.5;
    double setup_aux_a = 45.0;
    double setup_aux_b = 55.0;
    double setup_aux_c = 1.5;
    double setup_aux_d = 25.0;
    double setup_aux_e = 1.5;
    std::uint8_t setup_aux_f = 6;
    std::uint8_t setup_aux_g = 8;
};

}  // namespace brackwater
