/*
 * Declares a processor with two inputs: trades only leave their price behind, and asset contexts
 * do the computing and write output.
 */
#pragma once
// Funding-rate statistics and open-interest regimes, per asset context.

#include "core/engine/enums.hpp"
#include "core/ingestion/events.hpp"
#include "core/primitives/averages.hpp"
#include "core/primitives/ring_buffer.hpp"
#include "core/primitives/rolling_percentile.hpp"

#include <cstdint>

namespace brackwater {

struct FundingOutput {
    double funding_rate = 0.0;  // the last rate
    double funding_zscore = 0.0;
    double funding_momentum = 0.0;
    // Change of funding_momentum since the previous update.
    double funding_curvature = 0.0;
    double funding_oi_delta = 0.0;
    OiRegime funding_oi_regime = OiRegime::Neutral;
    LeverageRegime funding_leverage_regime = LeverageRegime::Neutral;
};

class FundingProcessor {
public:
    FundingProcessor();

    // Call it before the asset context that should see this price.
    void on_trade(double price) { last_trade_price_ = price; }
    void on_asset_context(const EngineEvent::AssetCtx& context);

    FundingOutput output;

private:
    RingBuffer<double> rate_history_;
    RollingPercentile oi_window_;
    EwStats rate_stats_;
    double prev_open_interest_ = 0.0;
    double last_trade_price_ = 0.0;
    // Price that moves are measured from; while it is 0, the price change counts as 0.
    double reference_price_ = 0.0;
    std::uint64_t reference_time_ = 0;  // 0: none
    double prev_momentum_ = 0.0;
    // A fraction: 0.001 is a move of 0.1 %.
    double price_move_threshold_ = 0.001;
};

}  // namespace brackwater
