/*
 * Calculates the initial stop of a position and later trails it behind the best price. The first
 * step only computes a price; the trailing step changes the position in place, and its best price,
 * flags and trail distance carry over from one call to the next. Every stop change made here after
 * entry passes through one ratchet, so a later price cannot loosen the stop.
 */
#include "core/strategy/stops.hpp"

#include "platform/log/log.hpp"

#include <cmath>

namespace brackwater {
namespace {

constexpr std::string_view kLogTarget = "brackwater::strategy::stops";

double side_sign(Direction direction) { return direction == Direction::Short ? -1.0 : 1.0; }

// The stop only ever moves towards the position.
void ratchet(Position& position, double candidate) {
    const bool better = position.direction == Direction::Short ? candidate < position.current_stop
                                                               : candidate > position.current_stop;
    if (better) position.current_stop = candidate;
}

// Measured from the best price, not the current one: at 50'000 with a 20 bps trail, a Long gets
// 49'900 and a Short 50'100.
double trail_candidate(const Position& position, double s) {
    return position.hwm - s * position.trail_distance_bps * position.hwm / 10'000.0;
}

void log_trail(std::string_view message, double favorable_bps, const Position& position) {
    platform::log::info(kLogTarget, message,
                        {{"favorable_bps", platform::log::fixed(favorable_bps, 1)},
                         {"trail_distance_bps", position.trail_distance_bps},
                         {"current_stop", platform::log::fixed(position.current_stop, 1)},
                         {"hwm", platform::log::fixed(position.hwm, 1)}});
}

}  // namespace

double compute_stop(const StrategyConfig& config, double price, Direction direction, const SweepOutput& sweep,
                    TrendFilter trend) {
    const bool trend_agrees = (trend == TrendFilter::StructuralUp && direction == Direction::Long) ||
                              (trend == TrendFilter::StructuralDown && direction == Direction::Short);
    double distance = trend_agrees ? config.trend_stop_bps : config.stop_bps;
    if (sweep.sweep_active && sweep.sweep_tradeable) {
        // The extra 5 bps put the stop beyond the sweep price. For a Long at 50'000 with a sweep
        // at 49'900 this is 20 + 5 = 25 bps; if that exceeds the configured distance, the stop is
        // 49'875.
        const double past_sweep = std::abs(price - sweep.sweep_price) / price * 10'000.0 + 5.0;
        if (past_sweep > distance) distance = past_sweep;
    }
    const double offset = distance * price / 10'000.0;
    return direction == Direction::Short ? price + offset : price - offset;
}

void update_trailing_stop(const TrailingConfig& config, double price, Position& position) {
    // The negated test also turns away NaN, which `price <= 0.0` would let through.
    if (!(price > 0.0)) return;
    const double s = side_sign(position.direction);

    const bool new_extreme = position.direction == Direction::Short ? price < position.hwm : price > position.hwm;
    if (new_extreme) position.hwm = price;

    const double favorable_bps = (price - position.entry_price) * s / position.entry_price * 10'000.0;

    // Activation comes before tightening, so one jump past both thresholds does both in a single
    // call. Each flag makes its step happen once, and the distance must be set before the
    // candidate is computed from it.
    if (!position.trailing_active && favorable_bps >= config.activation_bps) {
        position.trailing_active = true;
        position.trail_distance_bps = config.trail_bps;
        ratchet(position, trail_candidate(position, s));
        log_trail("trailing stop ACTIVATED", favorable_bps, position);
    }
    if (position.trailing_active && !position.trailing_tightened && favorable_bps >= config.tighten_at_bps) {
        position.trailing_tightened = true;
        position.trail_distance_bps = config.tight_trail_bps;
        ratchet(position, trail_candidate(position, s));
        log_trail("trailing stop TIGHTENED", favorable_bps, position);
    }
    if (position.trailing_active && new_extreme) ratchet(position, trail_candidate(position, s));
}

}  // namespace brackwater
