/*
 * Classifies the market at each asset context from the funding rate, open interest and the latest
 * trade price. FundingProcessor::on_asset_context updates the rate statistics first, then ranks
 * open interest in its window, and last picks the two regimes from these results. Prices come in
 * separately through on_trade and are only sampled here.
 */
#include "core/processors/funding.hpp"

#include "core/primitives/saturating.hpp"

#include <cmath>

namespace brackwater {
namespace {

constexpr std::size_t kMomentumSpan = 4;  // updates between the rates a momentum compares
constexpr std::uint64_t kReferenceAgeUs = 299'999'999;

}  // namespace

FundingProcessor::FundingProcessor()
    : rate_history_(10), oi_window_(500, 50), rate_stats_(2.0 / 101.0) {}

void FundingProcessor::on_asset_context(const EngineEvent::AssetCtx& context) {
    const double rate = context.funding;
    const double oi = context.open_interest;

    output.funding_rate = rate;
    output.funding_zscore = rate_stats_.update(rate);

    rate_history_.push(rate);
    // The current rate is already stored, so five entries are needed to reach the one four updates
    // back.
    if (rate_history_.len() > kMomentumSpan) {
        output.funding_momentum = rate - rate_history_.back(kMomentumSpan);
        output.funding_curvature = output.funding_momentum - prev_momentum_;
        prev_momentum_ = output.funding_momentum;
    }

    output.funding_oi_delta = oi - prev_open_interest_;
    prev_open_interest_ = oi;

    oi_window_.insert(oi);
    const double oi_percentile = oi_window_.rank(oi);

    // Measured before the reference is renewed, so the update that replaces an old reference still
    // sees the move since then.
    const double price_change =
        reference_price_ > 0.0 ? (last_trade_price_ - reference_price_) / reference_price_ : 0.0;
    if (reference_time_ == 0 ||
        saturating_elapsed(context.ts_us, reference_time_) > kReferenceAgeUs) {
        reference_price_ = last_trade_price_;
        reference_time_ = context.ts_us;
    }

    const double delta = output.funding_oi_delta;
    const double oi_threshold = 0.001 * oi;
    const double p = price_move_threshold_;
    // With open interest at 1,000,000 the threshold is 1,000: a price rise of 0.2 % with 2,000
    // added gives NewLongs, and with 2,000 removed ShortCovering. If either move stays within its
    // threshold, the regime is Neutral.
    if (price_change > p && delta > oi_threshold) {
        output.funding_oi_regime = OiRegime::NewLongs;
    } else if (price_change > p && delta < -oi_threshold) {
        output.funding_oi_regime = OiRegime::ShortCovering;
    } else if (price_change < -p && delta > oi_threshold) {
        output.funding_oi_regime = OiRegime::NewShorts;
    } else if (delta < -oi_threshold && price_change < -p) {
        output.funding_oi_regime = OiRegime::LongCapitulation;
    } else {
        output.funding_oi_regime = OiRegime::Neutral;
    }

    const bool extreme = std::abs(output.funding_zscore) > 2.0;
    // The two leverage bands leave a gap, so a z-score of 1 is Neutral at any percentile.
    if (oi_percentile > 0.75 && extreme) {
        output.funding_leverage_regime = LeverageRegime::Overleveraged;
    } else if (oi_percentile < 0.5 && std::abs(output.funding_zscore) < 0.5) {
        output.funding_leverage_regime = LeverageRegime::Underleveraged;
    } else {
        output.funding_leverage_regime = LeverageRegime::Neutral;
    }
}

}  // namespace brackwater
