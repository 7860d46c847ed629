#pragma once
// Adaptive momentum oscillator: an RSI-like value of flow-weighted price moves whose
// smoothing follows volatility, with overbought and oversold thresholds taken from the
// recent distribution of its own values.

#include "core/ingestion/events.hpp"
#include "core/primitives/rolling_percentile.hpp"
#include "core/primitives/swing_tracker.hpp"
#include "core/primitives/window_set.hpp"

#include <cstdint>
#include <optional>

namespace brackwater {

struct AmroOutput {
    double amro_value = 50.0;
    double amro_upper_thresh = 70.0;
    double amro_lower_thresh = 30.0;
    double amro_time_constant = 606.246218;  // seconds
    bool amro_divergence = false;
};

struct AmroChanges {
    bool changed = false;
    bool zone_changed = false;
    bool divergence = false;
    friend bool operator==(const AmroChanges&, const AmroChanges&) = default;
};

struct AmroThresholds {
    double upper = 0.0;
    double lower = 0.0;
    friend bool operator==(const AmroThresholds&, const AmroThresholds&) = default;
};

// The thresholds that the value quantiles `high` (85 %) and `low` (15 %) call for: kept when
// the quantiles are less than 12 apart, centred 22 apart when they spread wider than 22.
AmroThresholds adapt_thresholds(double high, double low, AmroThresholds current);

class AmroProcessor {
public:
    AmroProcessor();

    // `vol_percentile` and `flow_1m` come from the volatility and flow-imbalance processors.
    AmroChanges update(const EngineEvent::Trade& trade, double vol_percentile, double flow_1m);

    AmroOutput output;

private:
    std::optional<double> last_price_;
    std::optional<std::uint64_t> last_trade_time_;
    std::optional<std::uint64_t> adapt_start_;
    RollingPercentile value_window_;
    SwingTracker price_swings_;
    SwingTracker amro_swings_;
    WindowSet bars_;
    double up_average_ = 0.0;
    double down_average_ = 0.0;
    std::uint64_t trade_count_ = 0;
    bool above_upper_ = false;
    bool below_lower_ = false;
};

}  // namespace brackwater
