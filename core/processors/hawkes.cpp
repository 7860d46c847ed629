/*
 * Models trade arrivals as a base rate plus a boost from each trade that fades with time, and
 * flags a cascade when intensity is unusually high and the branching ratio is large.
 */
#include "core/processors/hawkes.hpp"

#include <algorithm>
#include <cmath>

namespace brackwater {

void HawkesProcessor::update(const EngineEvent::Trade& trade) {
    ++trade_count;
    if (last_trade_us != 0 && trade.ts_us > last_trade_us) {
        const double dt = static_cast<double>(trade.ts_us - last_trade_us);
        interarrival_stats.update(dt);
        const double m = interarrival_stats.mean;
        const double s = interarrival_stats.sd();

        // The excess over mu decays across the gap before this trade adds its own alpha.
        intensity = (intensity - mu) * std::exp(-beta * dt) + mu + alpha;

        if (trade_count >= 100 && trade_count % 50 == 0 && m >= 1.0) {
            const double cv = s / (m + 1e-15);
            double n = 0.0;
            // Evenly spaced or random arrivals (cv up to 1) give no excitation; cv = 2 gives n = 1
            // - 1 / 4 = 0.75.
            if (cv > 1.0) {
                n = std::clamp(1.0 - 1.0 / (cv * cv), 0.0, 0.95);
            }
            mu = std::max((1.0 - n) / m, 1e-9);
            alpha = n * beta;
        }
    } else {
        intensity = mu + alpha;
    }
    last_trade_us = trade.ts_us;

    hawkes_intensity = intensity;
    hawkes_branching = beta <= 1e-15 ? 0.0 : std::clamp(alpha / beta, 0.0, 1.0);
    hawkes_intensity_zscore = intensity_stats.update(intensity);
    hawkes_cascade = hawkes_intensity_zscore > 2.0 && hawkes_branching > 0.85;
}

}  // namespace brackwater
