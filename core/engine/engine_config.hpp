#pragma once
// The engine's configuration, built once per engine start and handed whole to the engine,
// which passes its blocks to the processors and the setup evaluator and its exit settings to
// the strategy. Nothing changes it while the engine runs. Defaults are the start-up values
// for leverage 1; the leverage and the three exit distances derived from it are set per start.

#include "core/engine/setups/setup_config.hpp"
#include "core/processors/cdm.hpp"
#include "core/processors/vpin.hpp"
#include "core/processors/wallet_flow.hpp"
#include "core/strategy/strategy_config.hpp"

#include <cstdint>

namespace brackwater {

struct EngineConfig {
    double maker_fee_rate = 0.000144;
    double taker_fee_rate = 0.000432;  // every fill is charged at this rate
    double equity_fraction = 0.98;
    double leverage = 1.0;
    std::uint64_t min_signal_persistence_us = 5'000'000;
    double max_entry_velocity_bps = 0.4;
    std::uint64_t reentry_cooldown_us = 30'000'000;
    std::uint64_t reversal_cooldown_us = 120'000'000;
    // Carried with the configuration; nothing in this build reads them.
    std::uint8_t aux_count_a = 4;
    std::uint8_t aux_count_b = 30;
    std::uint8_t aux_count_c = 2;
    WfiConfig wfi_config;
    SetupConfig setup_config;
    CdmConfig cdm_config;
    VpinConfig vpin_config;
    double obi_smoothing = 100.0;
    double stop_bps = 1000.0;  // 1000 / leverage
    double tp_bps = 3200.0;    // 3200 / leverage
    TrailingConfig trailing;
    // Read only by the score tracking and velocity exits, which stay switched off.
    double score_ema_half_life_s = 3.0;
    double score_velocity_exit = 0.3;
    double velocity_tight_trail_bps = 8.0;
    double score_velocity_hard_exit = 0.5;
    double score_floor = 4.0;
    double losing_exit_min_secs = 60.0;
    double losing_exit_max_bps = 0.0;
    double velocity_exit_min_secs = 180.0;
    double trend_stop_bps = 2200.0;  // 2200 / leverage
    // Read only by the exchange-resident exits, which stay switched off.
    std::uint64_t reprice_interval_ms = 500;
    bool score_exits_enabled = false;
    bool resting_exits_enabled = false;
};

// The strategy's copy of the fields it reads.
inline StrategyConfig strategy_config(const EngineConfig& config) {
    StrategyConfig s;
    s.maker_fee_rate = config.maker_fee_rate;
    s.taker_fee_rate = config.taker_fee_rate;
    s.equity_fraction = config.equity_fraction;
    s.leverage = config.leverage;
    s.min_signal_persistence_us = config.min_signal_persistence_us;
    s.max_entry_velocity_bps = config.max_entry_velocity_bps;
    s.reentry_cooldown_us = config.reentry_cooldown_us;
    s.reversal_cooldown_us = config.reversal_cooldown_us;
    s.stop_bps = config.stop_bps;
    s.tp_bps = config.tp_bps;
    s.trailing = config.trailing;
    s.trend_stop_bps = config.trend_stop_bps;
    s.score_exits_enabled = config.score_exits_enabled;
    s.resting_exits_enabled = config.resting_exits_enabled;
    return s;
}

}  // namespace brackwater
