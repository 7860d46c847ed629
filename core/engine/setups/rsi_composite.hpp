#pragma once
// The 1-minute RSI state and how many timeframes agree with it.

#include "core/engine/enums.hpp"
#include "core/engine/setups/setup_config.hpp"

#include <cstdint>

namespace brackwater {

struct RsiComposite {
    RsiState state = RsiState::Neutral;
    std::uint8_t side = 0;  // the composite of the side the 1-minute RSI is on
    std::uint8_t long_composite = 0;
    std::uint8_t short_composite = 0;

    friend bool operator==(const RsiComposite&, const RsiComposite&) = default;
};

RsiComposite rsi_composite(double rsi_1m, double rsi_5m, double rsi_15m, double rsi_30m,
                           const SetupConfig& config);

}  // namespace brackwater
