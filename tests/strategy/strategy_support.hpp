/*
 * Gives tests ready-made strategy inputs whose numbers agree: the long and short helpers enter at
 * 100 with stops at 99 and 101, which is the 100 bps distance set by leverage_10(). Both go
 * through one builder, so they differ only in direction and stop.
 */
#pragma once
// Positions and configuration for driving the strategy directly.

#include "core/strategy/position.hpp"
#include "core/strategy/strategy_config.hpp"

#include <cstdint>

namespace brackwater::testing_support {

constexpr std::uint64_t kStart = 1'700'000'000'000'000;  // µs
constexpr std::uint64_t kSecond = 1'000'000;

// Leverage 10: stop 100 bps, take profit 320 bps, trend stop 220 bps.
inline StrategyConfig leverage_10() {
    StrategyConfig config;
    config.leverage = 10.0;
    config.stop_bps = 1000.0 / 10.0;
    config.tp_bps = 3200.0 / 10.0;
    config.trend_stop_bps = 2200.0 / 10.0;
    return config;
}

// Builds the state of a position just entered: the best price equals the entry and both stops are
// the same, so trailing has not yet moved anything.
inline Position position(Direction direction, double entry, double size, double stop) {
    Position p;
    p.params.notional = entry * size;
    p.params.size_btc = size;
    p.entry_price = entry;
    p.size = size;
    p.notional = entry * size;
    p.entry_time = kStart;
    p.hwm = entry;
    p.current_stop = stop;
    p.initial_stop = stop;
    p.signal_snapshot = SignalSnapshot{direction, SetupPattern::SweepReversal, Confidence::Standard};
    p.direction = direction;
    return p;
}

inline Position long_at_100(double size = 0.5) { return position(Direction::Long, 100.0, size, 99.0); }
inline Position short_at_100(double size = 0.5) { return position(Direction::Short, 100.0, size, 101.0); }

}  // namespace brackwater::testing_support
