#pragma once
// The part of the engine configuration the strategy and its stops read. Defaults are the
// start-up constants; the leverage and the three exit distances derived from it default to
// leverage 1 and are set per start.

#include <cstdint>

namespace brackwater {

struct TrailingConfig {
    double activation_bps = 10.0;   // favourable excursion that switches the trail on
    double trail_bps = 10.0;        // distance behind the best price once active
    double tighten_at_bps = 50.0;   // favourable excursion that tightens the trail
    double tight_trail_bps = 5.0;   // distance once tightened
};

struct StrategyConfig {
    double maker_fee_rate = 0.000144;
    double taker_fee_rate = 0.000432;
    double equity_fraction = 0.98;
    double leverage = 1.0;
    std::uint64_t min_signal_persistence_us = 5'000'000;
    double max_entry_velocity_bps = 0.4;
    std::uint64_t reentry_cooldown_us = 30'000'000;
    std::uint64_t reversal_cooldown_us = 120'000'000;
    double stop_bps = 1000.0;        // 1000 / leverage
    double tp_bps = 3200.0;          // 3200 / leverage
    TrailingConfig trailing;
    double trend_stop_bps = 2200.0;  // 2200 / leverage
    // Exits driven by the setup score's velocity, and exchange-resident stop and take-profit
    // orders. Both stay off: the strategy then queues only entries and aggressive exits.
    bool score_exits_enabled = false;
    bool resting_exits_enabled = false;
};

}  // namespace brackwater
