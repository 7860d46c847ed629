#pragma once
// Self-exciting trade-arrival intensity (rates per microsecond), recalibrated from the
// dispersion of inter-arrival times; flags cascades of trades exciting further trades.

#include "core/ingestion/events.hpp"
#include "core/primitives/averages.hpp"

#include <cstdint>

namespace brackwater {

struct HawkesProcessor {
    // Branching ratio 0.7 and an excitation that halves in 2 s until recalibrated.
    double mu = 1e-7;
    double alpha = 2.426018e-7;
    double beta = 3.46574e-7;  // never recalibrated
    double intensity = 1e-7;
    std::uint64_t last_trade_us = 0;  // 0: no trade yet
    std::uint64_t trade_count = 0;
    EwStats interarrival_stats{2.0 / 201.0};
    EwStats intensity_stats{2.0 / 501.0};

    double hawkes_intensity = 0.0;
    double hawkes_branching = 0.0;
    double hawkes_intensity_zscore = 0.0;
    bool hawkes_cascade = false;

    void update(const EngineEvent::Trade& trade);
};

}  // namespace brackwater
