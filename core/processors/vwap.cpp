/*
 * Keeps three running volume-weighted averages that differ only in when they restart. update adds
 * each trade to all of them, then derives the daily bands, the near and converged flags and the
 * band position, and last decides whether the swing average restarts. check_session restarts the
 * other two by the clock and leaves the output as it was until the next trade, so it has to run
 * before a trade that should open the new period.
 */
#include "core/processors/vwap.hpp"

#include "platform/log/log.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brackwater {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kSwingBarVolume = 5.0;
constexpr double kNearFraction = 0.001;
constexpr double kConvergedFraction = 0.002;
constexpr std::uint64_t kUsPerDay = 86'400'000'000;

void add_trade(VwapAccumulator& accumulator, double price, double size) {
    accumulator.volume_sum += size;
    accumulator.pv_sum += price * size;
    accumulator.vwap =
        accumulator.volume_sum > 1e-12 ? accumulator.pv_sum / accumulator.volume_sum : 0.0;
}

// The distance is relative to the price, which must be above 0: 99.95 against a price of 100 is
// 0.0005 and counts as near.
bool near_to(double price, double vwap) { return std::abs(price - vwap) / price < kNearFraction; }

std::uint8_t session_of(std::uint64_t now_us) {
    // 09:30 UTC is second 34,200, which falls in session 1.
    const std::uint64_t second_of_day = (now_us / 1'000'000) % 86'400;
    if (second_of_day < 28'800) return 0;
    if (second_of_day < 57'600) return 1;
    return 2;
}

}  // namespace

VwapProcessor::VwapProcessor()
    : swing_bars_(WindowSet::from_specs({WindowSpec{kSwingBarVolume, WindowKind::Volume, 0}}, 0)),
      swing_high_(-kInfinity),
      swing_low_(kInfinity) {}

VwapChanges VwapProcessor::update(const EngineEvent::Trade& trade) {
    const double price = trade.px;
    const double size = trade.sz;
    VwapChanges changes;

    add_trade(session_, price, size);
    add_trade(daily_, price, size);
    add_trade(swing_, price, size);
    output.vwap_session = session_.vwap;
    output.vwap_daily = daily_.vwap;
    output.vwap_swing = swing_.vwap;

    const double dev = price - output.vwap_daily;
    daily_.count += 1;
    const double old_mean = daily_.dev_mean;
    // Welford's update needs the mean from both before and after this trade. Each deviation is
    // taken from the average at that moment, with no weight for size. Trades of 1 at 100 and 1 at
    // 102 give deviations 0 and 1, a dev_m2 of 0.5 and an sd of 0.71.
    daily_.dev_mean += (dev - daily_.dev_mean) / static_cast<double>(daily_.count);
    daily_.dev_m2 += (dev - daily_.dev_mean) * (dev - old_mean);
    const double sd =
        daily_.count < 2 ? 0.0 : std::sqrt(daily_.dev_m2 / static_cast<double>(daily_.count - 1));
    output.vwap_upper_1 = output.vwap_daily + sd;
    output.vwap_lower_1 = output.vwap_daily - sd;
    output.vwap_upper_2 = output.vwap_daily + 2.0 * sd;
    output.vwap_lower_2 = output.vwap_daily - 2.0 * sd;

    last_price_ = price;

    // The session anchor is tried first; the daily one still counts when the session is not
    // near.
    bool near = false;
    if (output.vwap_session > 1e-12 && near_to(price, output.vwap_session)) {
        near = true;
    } else if (output.vwap_daily > 1e-12) {
        near = near_to(price, output.vwap_daily);
    }
    output.vwap_near = near;
    changes.near_changed = near != near_reported_;
    near_reported_ = near;

    bool converged = false;
    if (output.vwap_session > 1e-12 && output.vwap_daily > 1e-12 && output.vwap_swing > 1e-12) {
        const auto [lowest, highest] =
            std::minmax({output.vwap_session, output.vwap_daily, output.vwap_swing});
        // At a price of 50,000 the three averages must lie less than 100 apart.
        converged = highest - lowest < kConvergedFraction * price;
    }
    output.vwap_converged = converged;
    changes.converged_changed = converged != converged_reported_;
    converged_reported_ = converged;

    VwapBand band = VwapBand::Inside;
    if (output.vwap_daily < 1e-12) {
        band = VwapBand::Inside;
    } else if (price <= output.vwap_lower_2) {
        band = VwapBand::Below2Sigma;
    } else if (price <= output.vwap_lower_1) {
        band = VwapBand::Below1Sigma;
    } else if (price >= output.vwap_upper_2) {
        band = VwapBand::Above2Sigma;
    } else if (price >= output.vwap_upper_1) {
        band = VwapBand::Above1Sigma;
    }
    changes.band_changed = band != band_position_;
    band_position_ = band;

    if (price > swing_high_) {
        swing_high_ = price;
        bars_since_swing_high_ = 0;
    }
    if (price < swing_low_) {
        swing_low_ = price;
        bars_since_swing_low_ = 0;
    }

    // Both ends age on each bar close, after any new extreme has reset its count. An end that has
    // gone swing_lookback_ bars without renewal moves to the current price and restarts the
    // average. Only one end is handled per close; if both are due, the low waits for a later bar.
    if (!swing_bars_.on_trade(size, price).empty()) {
        ++bars_since_swing_high_;
        ++bars_since_swing_low_;
        bool reanchor = false;
        if (bars_since_swing_high_ >= swing_lookback_) {
            swing_high_ = price;
            bars_since_swing_high_ = 0;
            reanchor = true;
        } else if (bars_since_swing_low_ >= swing_lookback_) {
            swing_low_ = price;
            bars_since_swing_low_ = 0;
            reanchor = true;
        }
        if (reanchor) {
            // The new average starts with this trade, which had already gone into the old one. The
            // output is written again for that reason, while the converged flag above was judged
            // on the old average.
            swing_ = VwapAccumulator{};
            swing_.volume_sum = size;
            swing_.pv_sum = price * size;
            swing_.count = 1;
            swing_.vwap = size > 1e-12 ? price : 0.0;
            output.vwap_swing = swing_.vwap;
            changes.swing_reanchored = true;
        }
    }
    return changes;
}

void VwapProcessor::check_session(std::uint64_t now_us) {
    const std::uint8_t session = session_of(now_us);
    if (session != current_session_ && last_price_ > 0.0) {
        platform::log::info("brackwater::processors::vwap", "VWAP session anchor reset",
                            {{"prev_session", current_session_}, {"new_session", session}});
        session_ = VwapAccumulator{};
        current_session_ = session;
    }

    const std::uint64_t day = now_us / kUsPerDay;
    if (current_day_ != 0 && current_day_ != day) {
        // Clearing the whole accumulator also restarts the deviation statistics behind the bands.
        daily_ = VwapAccumulator{};
        current_day_ = day;
    }
    // The first call only records the day, so trades already in the daily sums are kept.
    if (current_day_ == 0) {
        current_day_ = day;
        current_session_ = session;
    }
}

}  // namespace brackwater
