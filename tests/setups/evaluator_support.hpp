#pragma once
// Inputs for driving the evaluator directly, one evaluation a second.

#include "core/engine/setups/setup_inputs.hpp"

#include <cstdint>

namespace brackwater::testing_support {

constexpr std::uint64_t kStart = 1'700'000'000'000'000;  // µs
constexpr std::uint64_t kSecond = 1'000'000;

inline SetupInputs calm_inputs(std::uint64_t now = kStart, double price = 100.0) {
    SetupInputs in;
    in.price = price;
    in.now = now;
    in.amro_value = 50.0;
    in.amro_upper_thresh = 70.0;
    in.amro_lower_thresh = 30.0;
    in.spread_bps = 1.0;
    return in;
}

// Inputs whose state matches SweepReversal (a Standard setup) in the given direction.
inline SetupInputs sweep_setup_inputs(Direction direction, std::uint64_t now = kStart, double price = 100.0) {
    SetupInputs in = calm_inputs(now, price);
    in.sweep_active = true;
    in.sweep_tradeable = true;
    in.sweep_direction = direction;
    in.sweep_confidence = 0.7;
    in.rsi14_1m = direction == Direction::Long ? 30.0 : 70.0;
    return in;
}

// Inputs whose state matches CdmDivergenceReversal long with one amplifier: Medium.
inline SetupInputs medium_divergence_inputs(std::uint64_t now = kStart) {
    SetupInputs in = calm_inputs(now);
    in.cdm_divergence = true;
    in.cdm_normalized = -0.8;
    in.cdm_momentum = 0.1;
    in.cdm_momentum_zscore = 2.0;
    in.obi_velocity = 0.01;
    in.obi_weighted_imbalance = 0.2;
    in.rsi14_1m = 30.0;
    return in;
}

}  // namespace brackwater::testing_support
