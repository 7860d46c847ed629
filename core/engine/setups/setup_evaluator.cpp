/*
 * Reduces one set of indicator readings to named states, a trend and possibly a setup, and
 * publishes them together as the current signal. The order inside evaluate() matters: the averages
 * are smoothed before the trend reads them, and the trend is settled before it decides which
 * setups are allowed. The averages, the trend, the latches and the CDM reference carry over from
 * one evaluation to the next, so a result depends on earlier inputs as well as the current ones.
 */
#include "core/engine/setups/setup_evaluator.hpp"

#include "core/engine/setups/rsi_composite.hpp"
#include "core/engine/setups/setup_patterns.hpp"

#include <cmath>
#include <utility>

namespace brackwater {
namespace {

// Half-life decay uses 0.693, as every indicator of the engine does.
constexpr double kDecayLn2 = 0.693;
constexpr double kMicrosPerSecond = 1'000'000.0;
// The structural test compares the price with the one this many evaluations back.
constexpr std::size_t kStructuralRecentBack = 3600;

// The times are unsigned, so a `now` earlier than `since` would wrap to a huge span; it counts as
// 0 instead.
std::uint64_t elapsed(std::uint64_t now, std::uint64_t since) { return now > since ? now - since : 0; }

// Negative and NaN values give 0, because converting them to an unsigned integer is undefined.
std::uint64_t seconds_to_micros(double seconds) {
    const double micros = seconds * kMicrosPerSecond;
    return micros > 0.0 ? static_cast<std::uint64_t>(micros) : 0;
}

void decay_towards(double& smoothed, std::uint64_t& smoothed_at, double sample, double half_life_secs,
                   std::uint64_t now) {
    // A time of 0 means no sample yet; the first one is taken whole, so the field's initial value
    // has no influence.
    if (smoothed_at == 0) {
        smoothed = sample;
    } else {
        const double dt = static_cast<double>(elapsed(now, smoothed_at));
        const double k = std::exp(-kDecayLn2 * dt / (half_life_secs * kMicrosPerSecond));
        smoothed = sample * (1.0 - k) + smoothed * k;
    }
    smoothed_at = now;
}

bool flow_horizons_diverge(double flow_30s, double flow_5m) {
    const double a30 = flow_30s - 0.5;
    const double a5 = flow_5m - 0.5;
    return a30 * a5 < 0.0 && std::abs(a30) > 0.1 && std::abs(a5) > 0.1;
}

// The stronger limit is tested first on each side, since a value above 0.3 is also above 0.1.
BookState classify_book(double weighted_imbalance) {
    if (weighted_imbalance > 0.3) return BookState::Accumulating;
    if (weighted_imbalance > 0.1) return BookState::LeanBid;
    if (weighted_imbalance < -0.3) return BookState::Distributing;
    if (weighted_imbalance < -0.1) return BookState::LeanAsk;
    return BookState::Balanced;
}

AmroState classify_amro(const SetupInputs& in) {
    if (in.amro_value > in.amro_upper_thresh) return AmroState::Overbought;
    if (in.amro_value < in.amro_lower_thresh) return AmroState::Oversold;
    return AmroState::Neutral;
}

VpinState classify_vpin(double directional, double threshold) {
    if (directional > threshold) return VpinState::InformedBuying;
    if (directional < -threshold) return VpinState::InformedSelling;
    return VpinState::Neutral;
}

// A sweep without a Long or Short direction is inactive even when both flags are set.
SweepState classify_sweep(const SetupInputs& in) {
    const bool directed = in.sweep_direction == Direction::Long || in.sweep_direction == Direction::Short;
    if (in.sweep_active && in.sweep_tradeable && directed) {
        return SweepState::active(in.sweep_direction, in.sweep_confidence);
    }
    return SweepState::inactive();
}

}  // namespace

SetupEvaluator::SetupEvaluator(const SetupConfig& config)
    : config_(config), price_history_(config.price_history_len) {}

void SetupEvaluator::evaluate(const SetupInputs& in) {
    smooth(in);

    SignalState state;
    state.flow_horizon_diverging = flow_horizons_diverge(in.flow_imb_30s, in.flow_imb_5m);

    // Stored even when the dwell time below skips the trend update, so that positions in the
    // history keep counting evaluations. The newest entry is then the current price.
    price_history_.push(in.price);
    // After a change the trend is held for the dwell time, and trend_extreme_ does not move during
    // it either.
    if (elapsed(in.now, trend_changed_at_) >= seconds_to_micros(config_.trend_min_dwell_secs)) {
        update_trend(in);
    }

    state.flow_state = classify_flow(in);
    state.smart_money_state = classify_smart_money(in.wfi_smart_flow);
    state.book_state = classify_book(in.obi_weighted_imbalance);
    state.cdm_state = classify_cdm(in);

    const RsiComposite rsi = rsi_composite(in.rsi14_1m, in.rsi14_5m, in.rsi14_15m, in.rsi14_30m, config_);
    state.rsi_state = rsi.state;
    state.rsi_composite_side = rsi.side;
    state.rsi_composite_long = rsi.long_composite;
    state.rsi_composite_short = rsi.short_composite;

    state.amro_state = classify_amro(in);
    state.amro_divergence = in.amro_divergence;
    state.vpin_state = classify_vpin(in.vpin_directional, config_.vpin_informed_threshold);
    state.sweep_state = classify_sweep(in);
    state.obi_velocity_active = std::abs(in.obi_velocity) > config_.obi_velocity_threshold;
    state.obi_size_count_extreme = std::abs(in.obi_size_count_div) > 0.35;
    state.smart_whale_active =
        in.wfi_whale_rate > config_.whale_rate_threshold && std::abs(in.wfi_smart_flow) > 0.2;
    state.smart_retail_diverging = std::abs(in.smart_retail_divergence) > 0.4;
    state.cdm_momentum_raw = in.cdm_momentum;
    state.vpin_directional_raw = in.vpin_directional;
    state.flow_imb_5m_raw = in.flow_imb_5m;
    state.flow_imb_30s_raw = in.flow_imb_30s;
    state.spread_bps = in.spread_bps;
    // Without a positive VWAP the distance is 0 rather than the whole price.
    state.price_vs_daily_vwap = in.vwap_daily > 0.0 ? in.price - in.vwap_daily : 0.0;
    state.cdm_momentum_zscore = in.cdm_momentum_zscore;
    state.vol_regime = in.vol_regime;

    // Cleared first, so a setup from the previous evaluation cannot outlive it.
    signal_.setup.reset();
    signal_.direction = Direction::Flat;
    // A wide spread suppresses only the setup; the state and the trend below are published
    // regardless.
    if (!(in.spread_bps > config_.max_spread_bps)) {
        if (std::optional<Setup> setup = build_setup(state, trend_); setup && kept(*setup, state, in.now)) {
            signal_.direction = setup->direction;
            signal_.setup = std::move(setup);
        }
    }
    signal_.state = state;
    signal_.timestamp = in.now;
    signal_.trend_filter = trend_;
}

void SetupEvaluator::smooth(const SetupInputs& in) {
    decay_towards(smoothed_flow_1h_, flow_smoothed_at_, in.flow_imb_1h, config_.flow_half_life_secs, in.now);
    decay_towards(smoothed_velocity_, velocity_smoothed_at_, in.velocity, config_.velocity_half_life_secs,
                  in.now);
}

// Moves the trend by at most one step per call. Ranging is left on strong flow with matching
// velocity, or on a long price move with milder flow. A structural trend ends on a price reversal
// from its extreme or on weakening flow or velocity.
void SetupEvaluator::update_trend(const SetupInputs& in) {
    const double sf = smoothed_flow_1h_;
    const double sv = smoothed_velocity_;
    const double price = in.price;
    switch (trend_) {
        case TrendFilter::Ranging: {
            if (sf > config_.trend_flow_up && sv > config_.trend_velocity_threshold) {
                change_trend(TrendFilter::StructuralUp, in);
                return;
            }
            if (sf < config_.trend_flow_down && sv < -config_.trend_velocity_threshold) {
                change_trend(TrendFilter::StructuralDown, in);
                return;
            }
            const std::size_t held = price_history_.size();
            // The long comparison waits for a full history, which also has to be deep enough for
            // nth_newest() to stay within the ring.
            if (held != config_.price_history_len || held < kStructuralRecentBack) return;
            const double oldest = price_history_.oldest();
            const double back = price_history_.nth_newest(kStructuralRecentBack);
            // In basis points of the older price: from 100 to 100.5 is 50, above the default limit
            // of 40.
            const double full = (price - oldest) / oldest * 10'000.0;
            const double recent = (price - back) / back * 10'000.0;
            // With the default 0.45 the up test needs flow above 0.45 and the down test below
            // 0.55. A flow of 0.5 passes both, so the direction of the price moves decides.
            if (sf > config_.structural_flow_threshold && full > config_.structural_move_bps && recent > 0.0) {
                change_trend(TrendFilter::StructuralUp, in);
            } else if (sf < 1.0 - config_.structural_flow_threshold && full < -config_.structural_move_bps &&
                       recent < 0.0) {
                change_trend(TrendFilter::StructuralDown, in);
            }
            return;
        }
        case TrendFilter::StructuralUp: {
            if (price > trend_extreme_) trend_extreme_ = price;
            // Measured from the highest price recorded since the trend began: with the default 80
            // bps, a fall from 100 to 99.1 is 90 bps and ends the trend. The check for a positive
            // extreme keeps the division valid.
            if (trend_extreme_ > 0.0 &&
                (trend_extreme_ - price) / trend_extreme_ * 10'000.0 > config_.trend_reversal_bps) {
                change_trend(TrendFilter::Ranging, in);
            } else if (sv < config_.trend_exit_velocity_up || sf < config_.trend_exit_flow_up) {
                // By default, flow of 0.47 is weak enough to leave the trend but only for Ranging;
                // 0.43 turns it straight to StructuralDown without the velocity test that Ranging
                // applies.
                change_trend(sf < config_.trend_flow_down ? TrendFilter::StructuralDown : TrendFilter::Ranging,
                             in);
            }
            return;
        }
        case TrendFilter::StructuralDown: {
            // An extreme of 0 counts as unset; otherwise no positive price could ever replace it.
            if (trend_extreme_ == 0.0 || trend_extreme_ > price) trend_extreme_ = price;
            if (trend_extreme_ > 0.0 &&
                (price - trend_extreme_) / trend_extreme_ * 10'000.0 > config_.trend_reversal_bps) {
                change_trend(TrendFilter::Ranging, in);
            } else if (sv > config_.trend_exit_velocity_down || sf > config_.trend_exit_flow_down) {
                // Mirrors the upward case: flow of 0.53 leads to Ranging, 0.57 straight to
                // StructuralUp.
                change_trend(sf > config_.trend_flow_up ? TrendFilter::StructuralUp : TrendFilter::Ranging, in);
            }
            return;
        }
    }
}

// Restarts both the dwell time and the window that kept() applies, and keeps the trend being left
// for kept() to compare with. The extreme can stay stale in Ranging, as it is read only in a
// structural trend and set anew on entering one.
void SetupEvaluator::change_trend(TrendFilter to, const SetupInputs& in) {
    previous_trend_ = trend_;
    trend_ = to;
    trend_changed_at_ = in.now;
    if (to != TrendFilter::Ranging) trend_extreme_ = in.price;
}

// The latches stop the state flickering around a limit. By default buying latches above 0.72 and
// releases below 0.68, so 0.70 stays Buying after 0.73 but is Balanced without it. Selling mirrors
// this at 0.28 and 0.32.
FlowState SetupEvaluator::classify_flow(const SetupInputs& in) {
    const double f30 = in.flow_imb_30s;
    const double f1 = in.flow_imb_1m;
    const double f5 = in.flow_imb_5m;
    const double enter = config_.flow_heavy_enter;
    const double exit = config_.flow_heavy_exit;
    const double confirm = config_.flow_heavy_confirm;

    if (f30 > enter) flow_buy_latch_ = true;
    else if (f30 < exit) flow_buy_latch_ = false;
    if (f30 < 1.0 - enter) flow_sell_latch_ = true;
    else if (f30 > 1.0 - exit) flow_sell_latch_ = false;

    if (flow_buy_latch_) {
        // The heavy state needs all three horizons to agree, and is not latched itself.
        return f30 > confirm && f1 > enter && f5 > 0.6 ? FlowState::HeavyBuying : FlowState::Buying;
    }
    if (flow_sell_latch_) {
        return f30 < 1.0 - confirm && f1 < 1.0 - enter && f5 < 0.4 ? FlowState::HeavySelling
                                                                   : FlowState::Selling;
    }
    return FlowState::Balanced;
}

// The strong states latch beyond 0.5 and release inside 0.3: 0.35 is StrongBuying after 0.6, but
// only Buying otherwise.
SmartMoneyState SetupEvaluator::classify_smart_money(double s) {
    if (s > 0.5) smart_buy_latch_ = true;
    else if (s < 0.3) smart_buy_latch_ = false;
    if (s < -0.5) smart_sell_latch_ = true;
    else if (s > -0.3) smart_sell_latch_ = false;

    if (smart_buy_latch_) return SmartMoneyState::StrongBuying;
    if (s > 0.2) return SmartMoneyState::Buying;
    if (smart_sell_latch_) return SmartMoneyState::StrongSelling;
    if (s < -0.2) return SmartMoneyState::Selling;
    return SmartMoneyState::Neutral;
}

// cdm_reference_ holds the normalized value of the last reading that had a state or a divergence,
// so quiet readings in between do not shift the base for the flip test.
CdmState SetupEvaluator::classify_cdm(const SetupInputs& in) {
    const double z = in.cdm_normalized;
    const double m = in.cdm_momentum;
    const bool divergence = in.cdm_divergence;
    const double r = cdm_reference_;

    // Zero counts as positive.
    const bool sign_changed = (r < 0.0 && z >= 0.0) || (r >= 0.0 && z < 0.0);
    // A large jump across zero without divergence reads as neutral and leaves the reference alone:
    // by default, from 1.0 to -0.8 is a change of 1.8, above 1.5.
    if (sign_changed && std::abs(z - r) > config_.cdm_flip_max_change && !divergence) {
        return CdmState::neutral();
    }

    CdmState state = CdmState::neutral();
    if (divergence && std::abs(z) >= config_.cdm_divergence_min_zscore) {
        // A divergence points against the sign of the value: 1.2 gives Short, -1.2 gives Long.
        state = {CdmKind::Divergence, z >= 0.0 ? Direction::Short : Direction::Long};
    } else if (z < -config_.cdm_recovery_zscore && m > config_.cdm_momentum_threshold) {
        // The value is still deep on one side while momentum already points back, as with -1.4 and
        // momentum 0.5 under the default limits.
        state = {CdmKind::Recovery, Direction::Long};
    } else if (z > config_.cdm_recovery_zscore && m < -config_.cdm_momentum_threshold) {
        state = {CdmKind::Recovery, Direction::Short};
    } else if (std::abs(m) > config_.cdm_momentum_threshold) {
        state = {CdmKind::Momentum, m > 0.0 ? Direction::Long : Direction::Short};
    }
    if (state.kind != CdmKind::Neutral || divergence) cdm_reference_ = z;
    return state;
}

// Last filter on a setup that build_setup() has already matched.
bool SetupEvaluator::kept(const Setup& setup, const SignalState& state, std::uint64_t now) const {
    if (setup.confidence == Confidence::Standard && state.vol_regime == VolRegime::High) return false;
    // Shortly after a trend change, a setup against the trend before it is still suspect.
    if (elapsed(now, trend_changed_at_) >= seconds_to_micros(config_.post_trend_window_secs)) return true;
    // This can drop a setup that the new trend allows: shortly after a turn from StructuralUp to
    // StructuralDown, a Short is still refused. A previous trend of Ranging blocks neither side.
    return !((setup.direction == Direction::Short && previous_trend_ == TrendFilter::StructuralUp) ||
             (setup.direction == Direction::Long && previous_trend_ == TrendFilter::StructuralDown));
}

}  // namespace brackwater
