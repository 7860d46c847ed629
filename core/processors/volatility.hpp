#pragma once
// Realised volatility of per-trade log returns over five horizons, its percentile regime, and
// the deleveraging check run on each open-interest update.

#include "core/engine/enums.hpp"
#include "core/ingestion/events.hpp"
#include "core/primitives/averages.hpp"
#include "core/primitives/rolling_percentile.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace brackwater {

struct VolatilityOutput {
    double vol_1m = 0.0;
    double vol_5m = 0.0;
    double vol_15m = 0.0;
    double vol_1h = 0.0;
    double vol_4h = 0.0;
    double vol_percentile = 0.5;
    VolRegime vol_regime = VolRegime::Medium;
    bool deleveraging = false;
};

// Position 0: `vol_regime` changed; 1: `reported_regime` changed; 2 and 3 stay clear.
struct VolatilityChanges {
    std::array<bool, 4> flags{};
    bool any() const { return flags[0] || flags[1] || flags[2] || flags[3]; }
};

struct VolatilityProcessor {
    struct Horizon {
        EwStats stats;
        double factor;  // square root of the number of such periods in a year
    };

    static constexpr double kPressureThreshold = 0.7;

    std::optional<double> last_price;
    std::array<Horizon, 5> horizons;
    VolatilityOutput output;
    RollingPercentile vol_percentile_window{500, 50};
    VolRegime reported_regime = VolRegime::Medium;
    Ema sell_pressure{2.0 / 21.0};
    Ema buy_pressure{2.0 / 21.0};
    std::uint64_t trade_count = 0;
    double prev_vol_1h = 0.0;
    double oi_drop_threshold = 0.0;
    double last_open_interest = 0.0;

    VolatilityProcessor();

    VolatilityChanges update(const EngineEvent::Trade& trade);
    void on_open_interest(double open_interest);
};

}  // namespace brackwater
