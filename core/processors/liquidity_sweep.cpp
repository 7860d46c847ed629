/*
 * Finds breaks of the recent high or low and grades what follows as a reversal, a breakout or
 * neither. Each trade first joins the current volume bar, and a closing bar ages both ends of the
 * range and an active sweep. With no candidate open, a trade beyond an end that has stood for two
 * bar closes opens one. Later trades settle it once price returns through the broken level or two
 * more bars close. record_sweep then fills the output and starts a cooldown in which trades only
 * move the range.
 */
#include "core/processors/liquidity_sweep.hpp"

#include "core/primitives/saturating.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brackwater {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kBarVolume = 0.5;
constexpr std::uint64_t kRangeMemoryBars = 50;
constexpr std::uint64_t kCandidateExpiryBars = 5;
constexpr std::uint64_t kCandidateConfirmBars = 2;

}  // namespace

SweepProcessor::SweepProcessor()
    : bars_(WindowSet::from_specs({WindowSpec{kBarVolume, WindowKind::Volume, 0}}, 0)),
      bar_volume_stats_(2.0 / 31.0),
      range_high_(-kInfinity),
      range_low_(kInfinity) {}

void SweepProcessor::close_bar() {
    bar_volume_stats_.update(bar_volume_);
    // An end not renewed for 50 bars expires on the next close. The infinity lets any price set it
    // again, and with the count back at 0 that trade cannot pass as a break.
    if (++bars_since_high_ > kRangeMemoryBars) {
        range_high_ = -kInfinity;
        bars_since_high_ = 0;
    }
    if (++bars_since_low_ > kRangeMemoryBars) {
        range_low_ = kInfinity;
        bars_since_low_ = 0;
    }
    // The count stops at 10, since an inactive sweep fails the first test.
    if (output.sweep_active && ++output.bars_since_sweep >= active_bars_) {
        output.sweep_active = false;
    }
    bar_volume_ = 0.0;
    ++bar_index_;
}

void SweepProcessor::update_range(double price) {
    if (price > range_high_) {
        range_high_ = price;
        bars_since_high_ = 0;
    }
    if (price < range_low_) {
        range_low_ = price;
        bars_since_low_ = 0;
    }
}

bool SweepProcessor::update(const EngineEvent::Trade& trade, double oi_delta,
                            double vol_percentile) {
    const double price = trade.px;
    bar_volume_ += trade.sz;
    if (!bars_.on_trade(trade.sz, price).empty()) close_bar();

    if (scan_state_ == Scan::None) {
        // The cooldown counts from bar 0, as if a sweep had been recorded there.
        if (saturating_elapsed(bar_index_, last_sweep_bar_) < cooldown_bars_) {
            update_range(price);
            return false;
        }
        // A trend that makes a new high in every bar opens no candidate, as the count never
        // reaches 2. The old end is saved before it is overwritten because the reversal test
        // compares against it.
        if (price > range_high_ && bars_since_high_ > 1) {
            broken_level_ = range_high_;
            range_high_ = price;
            bars_since_high_ = 0;
            scan_state_ = Scan::CandidateAbove;
        } else if (price < range_low_ && bars_since_low_ >= 2) {
            broken_level_ = range_low_;
            range_low_ = price;
            bars_since_low_ = 0;
            scan_state_ = Scan::CandidateBelow;
        } else {
            update_range(price);
            return false;
        }
        update_range(price);  // the other end of the range
        candidate_price_ = price;
        candidate_bar_ = bar_index_;
        volume_since_ = trade.sz;
        largest_trade_ = trade.sz;
        return false;
    }

    volume_since_ += trade.sz;
    largest_trade_ = std::max(largest_trade_, trade.sz);
    const std::uint64_t bars_waited = saturating_elapsed(bar_index_, candidate_bar_);
    if (bars_waited > kCandidateExpiryBars) {
        scan_state_ = Scan::None;
        update_range(price);
        return false;
    }
    const bool reversed =
        scan_state_ == Scan::CandidateAbove ? price < broken_level_ : price > broken_level_;
    if (!reversed && bars_waited < kCandidateConfirmBars) {
        update_range(price);
        return false;
    }

    record_sweep(reversed, oi_delta, vol_percentile);
    update_range(price);
    return true;
}

void SweepProcessor::record_sweep(bool reversed, double oi_delta, double vol_percentile) {
    const double mean = bar_volume_stats_.mean;
    const double sd = bar_volume_stats_.sd();
    // Both scores are in units of single-bar volume. With almost no spread they stay 0, which
    // passes no limit below and leaves an unconfirmed sweep at confidence 0.2.
    const double z_trade = sd < 1e-10 ? 0.0 : (largest_trade_ - mean) / sd;
    const double z_volume = sd < 1e-10 ? 0.0 : (volume_since_ - mean) / sd;
    // With vol_percentile 0.5, z_trade 2.4 and z_volume 1.0 this is 0.85 * 0.8 = 0.68. A reversal
    // on falling open interest passes at z_trade > 2.0 and keeps 0.68; otherwise neither limit is
    // met and the confidence is 1.0 / 3 = 0.33.
    const double base =
        (1.0 - 0.3 * vol_percentile) * std::min(std::max(z_trade, z_volume) / 3.0, 1.0);

    auto kind = sweep::SweepKind::Unconfirmed;
    bool tradeable = false;
    double confidence = std::clamp(z_volume / 3.0, 0.2, 0.5);
    if (reversed && oi_delta < 0.0) {
        if (z_trade > 2.0 || z_volume > 1.2) {
            kind = sweep::SweepKind::ReversalOiFalling;
            tradeable = true;
            confidence = base;
        }
    } else if (reversed) {
        if (z_trade > 2.5 || z_volume > 1.8) {
            kind = sweep::SweepKind::ReversalOiSteady;
            tradeable = true;
            confidence = 0.8 * base;
        }
    } else if (oi_delta > 0.0 && z_volume > 1.5) {
        kind = sweep::SweepKind::BreakoutOiRising;
        confidence = 0.6 * std::min(0.25 * z_volume, 1.0);
    }

    output.sweep_price = candidate_price_;
    output.sweep_confidence = confidence;
    output.bars_since_sweep = 0;
    output.sweep_kind = static_cast<std::uint8_t>(kind);
    if (!tradeable) {
        output.sweep_direction = Direction::Flat;
    } else {
        // The direction is against the break. It needs scan_state_, so the state is cleared only
        // afterwards.
        output.sweep_direction =
            scan_state_ == Scan::CandidateAbove ? Direction::Short : Direction::Long;
    }
    output.sweep_active = true;
    output.sweep_tradeable = tradeable;
    last_sweep_bar_ = bar_index_;
    scan_state_ = Scan::None;
}

}  // namespace brackwater
