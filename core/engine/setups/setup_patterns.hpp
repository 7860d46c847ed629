#pragma once
// The pattern matcher: four reversal patterns, each with a long and a short variant, tried in
// a fixed order; and the score of how far a market state supports a direction.

#include "core/engine/enums.hpp"
#include "core/records/setup_signal.hpp"

#include <optional>

namespace brackwater {

// The first matching variant, skipping those against the trend; none when nothing matches.
std::optional<Setup> build_setup(const SignalState& state, TrendFilter trend);

// 0 to 7 points for `direction`; Flat scores 0.
double score_setup_state(const SignalState& state, Direction direction);

}  // namespace brackwater
