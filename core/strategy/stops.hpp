#pragma once
// Exit arithmetic: the initial stop of a new position and the trailing stop that follows a
// position once it is in profit. Distances are basis points of a reference price.

#include "core/engine/enums.hpp"
#include "core/records/indicator_outputs.hpp"
#include "core/strategy/position.hpp"
#include "core/strategy/strategy_config.hpp"

namespace brackwater {

// Stop price for a new Long or Short position at reference price `price`: the trend stop when
// the structural trend agrees, else the normal stop, widened past a tradeable sweep's extreme.
double compute_stop(const StrategyConfig& config, double price, Direction direction, const SweepOutput& sweep,
                    TrendFilter trend);

// Moves the best price and ratchets the stop towards the position; activates and tightens the
// trail at their excursions. A price not above 0 (no trade seen yet) changes nothing.
void update_trailing_stop(const TrailingConfig& config, double price, Position& position);

}  // namespace brackwater
