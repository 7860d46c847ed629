#pragma once
// How fast the top of the book refills after a large trade consumed it.

#include "core/ingestion/events.hpp"
#include "core/primitives/averages.hpp"

#include <cstdint>

namespace brackwater {

struct ResilienceOutput {
    double resilience_speed = 20.0;  // book snapshots a recovery took, smoothed
    double resilience_ratio = 0.5;   // the best refill seen, relative to the pre-trade top size
    double resilience_zscore = 0.0;
};

class ResilienceProcessor {
public:
    static constexpr double kShockSize = 0.05;  // base-asset units
    static constexpr std::uint32_t kMaxSnapshots = 50;

    ResilienceProcessor();

    // Arms a measurement on a trade of at least kShockSize, once a book has shown the side it
    // consumed.
    void on_trade(const EngineEvent::Trade& trade);
    void on_book(const EngineEvent::Book& book);

    bool armed() const { return armed_; }

    ResilienceOutput output;

private:
    bool armed_ = false;
    TradeSide shock_side_ = TradeSide::Buy;
    std::uint32_t snapshots_since_shock_ = 0;
    double pre_shock_size_ = 0.0;
    double max_recovery_ = 0.0;
    Ema speed_average_;
    EwStats speed_stats_;
    double best_bid_size_ = 0.0;
    double best_ask_size_ = 0.0;
};

}  // namespace brackwater
