#pragma once
// Classifies the market state from the indicator outputs, runs the structural trend filter
// and recognises at most one setup per evaluation. Driven by the engine loop at most once a
// second; the current signal holds until the next evaluation.

#include "core/engine/enums.hpp"
#include "core/engine/setups/price_history.hpp"
#include "core/engine/setups/setup_config.hpp"
#include "core/engine/setups/setup_inputs.hpp"
#include "core/records/setup_signal.hpp"

#include <cstdint>

namespace brackwater {

class SetupEvaluator {
public:
    explicit SetupEvaluator(const SetupConfig& config);

    // Replaces the current signal. Allocates only for the tag text of a recognised setup.
    void evaluate(const SetupInputs& inputs);

    const SetupSignal& signal() const { return signal_; }
    const SetupConfig& config() const { return config_; }

private:
    void smooth(const SetupInputs& in);
    void update_trend(const SetupInputs& in);
    void change_trend(TrendFilter to, const SetupInputs& in);
    FlowState classify_flow(const SetupInputs& in);
    SmartMoneyState classify_smart_money(double smart_flow);
    CdmState classify_cdm(const SetupInputs& in);
    bool kept(const Setup& setup, const SignalState& state, std::uint64_t now) const;

    SetupConfig config_;
    PriceHistory price_history_;
    double smoothed_flow_1h_ = 0.5;
    std::uint64_t flow_smoothed_at_ = 0;
    double smoothed_velocity_ = 0.0;
    std::uint64_t velocity_smoothed_at_ = 0;
    double cdm_reference_ = 0.0;
    TrendFilter trend_ = TrendFilter::Ranging;
    TrendFilter previous_trend_ = TrendFilter::Ranging;
    std::uint64_t trend_changed_at_ = 0;
    double trend_extreme_ = 0.0;
    bool flow_buy_latch_ = false;
    bool flow_sell_latch_ = false;
    bool smart_buy_latch_ = false;
    bool smart_sell_latch_ = false;
    SetupSignal signal_;
};

}  // namespace brackwater
