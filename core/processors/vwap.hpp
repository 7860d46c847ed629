#pragma once
// Session, daily and swing-anchored volume-weighted average prices, with deviation bands
// around the daily one. Sessions of the UTC day start at 00:00, 08:00 and 16:00.

#include "core/ingestion/events.hpp"
#include "core/primitives/window_set.hpp"

#include <cstdint>

namespace brackwater {

struct VwapOutput {
    double vwap_session = 0.0;
    double vwap_daily = 0.0;
    double vwap_swing = 0.0;
    double vwap_upper_1 = 0.0;
    double vwap_lower_1 = 0.0;
    double vwap_upper_2 = 0.0;
    double vwap_lower_2 = 0.0;
    bool vwap_near = false;
    bool vwap_converged = false;
};

struct VwapChanges {
    bool near_changed = false;
    bool converged_changed = false;
    bool band_changed = false;
    bool swing_reanchored = false;
    friend bool operator==(const VwapChanges&, const VwapChanges&) = default;
};

enum class VwapBand : std::uint8_t { Below2Sigma, Below1Sigma, Inside, Above1Sigma, Above2Sigma };

// Volume and price-volume sums since an anchor; the deviation statistics (Welford) are kept
// for the daily anchor only.
struct VwapAccumulator {
    double volume_sum = 0.0;
    double pv_sum = 0.0;
    std::uint64_t count = 0;
    double dev_mean = 0.0;
    double dev_m2 = 0.0;
    double vwap = 0.0;
};

class VwapProcessor {
public:
    VwapProcessor();

    VwapChanges update(const EngineEvent::Trade& trade);
    // Clears the session sums at each session start and the daily ones at each UTC midnight.
    void check_session(std::uint64_t now_us);

    VwapBand band_position() const { return band_position_; }
    std::uint8_t current_session() const { return current_session_; }

    VwapOutput output;

private:
    WindowSet swing_bars_;
    double swing_high_;
    double swing_low_;
    std::uint64_t bars_since_swing_high_ = 0;
    std::uint64_t bars_since_swing_low_ = 0;
    std::uint64_t swing_lookback_ = 5;
    VwapAccumulator session_;
    VwapAccumulator daily_;
    VwapAccumulator swing_;
    double last_price_ = 0.0;
    std::uint64_t current_day_ = 0;  // days since the epoch; 0: unset
    std::uint8_t current_session_ = 0;
    bool near_reported_ = false;
    bool converged_reported_ = false;
    VwapBand band_position_ = VwapBand::Inside;
};

}  // namespace brackwater
