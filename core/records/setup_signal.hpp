#pragma once
// The setup evaluator's result: the classified market state, the trend filter and at most
// one trade setup. Defaults are the signal before the first evaluation.

#include "core/engine/enums.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace brackwater {

struct SignalState {
    SweepState sweep_state = SweepState::inactive();
    double cdm_momentum_raw = 0.0;
    double vpin_directional_raw = 0.0;
    double flow_imb_5m_raw = 0.5;
    double flow_imb_30s_raw = 0.5;
    double spread_bps = 0.0;
    double price_vs_daily_vwap = 0.0;  // price units, not basis points
    double cdm_momentum_zscore = 0.0;
    AmroState amro_state = AmroState::Neutral;
    bool amro_divergence = false;
    CdmState cdm_state = CdmState::neutral();
    RsiState rsi_state = RsiState::Neutral;
    std::uint8_t rsi_composite_side = 0;
    bool obi_velocity_active = false;
    bool obi_size_count_extreme = false;
    bool smart_whale_active = false;
    bool smart_retail_diverging = false;
    bool flow_horizon_diverging = false;
    VpinState vpin_state = VpinState::Neutral;
    VolRegime vol_regime = VolRegime::Medium;
    FlowState flow_state = FlowState::Balanced;
    SmartMoneyState smart_money_state = SmartMoneyState::Neutral;
    BookState book_state = BookState::Balanced;
    std::uint8_t rsi_composite_long = 0;
    std::uint8_t rsi_composite_short = 0;
};

struct Setup {
    std::string tags;  // tag words joined by ","
    Direction direction = Direction::Long;
    Confidence confidence = Confidence::Standard;
    SetupPattern pattern = SetupPattern::ExhaustionReversal;
    std::uint8_t amplifiers = 0;
};

struct SetupSignal {
    std::optional<Setup> setup;
    SignalState state;
    std::uint64_t timestamp = 0;  // µs, the evaluation that produced it
    TrendFilter trend_filter = TrendFilter::Ranging;
    Direction direction = Direction::Flat;  // the setup's, Flat without one
};

}  // namespace brackwater
