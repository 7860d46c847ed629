#pragma once
// Share of bought volume in time-decayed buy and sell volume over five half-lives.

#include "core/ingestion/events.hpp"

#include <array>
#include <cstdint>

namespace brackwater {

struct FlowImbalanceProcessor {
    struct Horizon {
        double buy_volume = 0.0;
        double sell_volume = 0.0;
        std::uint64_t half_life_us = 0;
        std::uint64_t last_trade_us = 0;  // 0: no trade yet
    };

    std::array<Horizon, 5> horizons{{
        {0.0, 0.0, 30'000'000, 0},
        {0.0, 0.0, 60'000'000, 0},
        {0.0, 0.0, 300'000'000, 0},
        {0.0, 0.0, 900'000'000, 0},
        {0.0, 0.0, 3'600'000'000, 0},
    }};

    // buy / (buy + sell): 0.5 is balanced, above it buyers dominate.
    double flow_imb_30s = 0.5;
    double flow_imb_1m = 0.5;
    double flow_imb_5m = 0.5;
    double flow_imb_15m = 0.5;
    double flow_imb_1h = 0.5;

    void update(const EngineEvent::Trade& trade);
};

}  // namespace brackwater
