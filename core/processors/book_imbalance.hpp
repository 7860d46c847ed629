/*
 * Declares a processor that keeps its averages and last signs between snapshots, so one instance
 * must see the snapshots of a single book in order.
 */
#pragma once
// Order-book imbalance family and microprice, per book snapshot.

#include "core/ingestion/events.hpp"
#include "core/primitives/averages.hpp"
#include "core/primitives/ring_buffer.hpp"

#include <cstdint>

namespace brackwater {

struct ObiOutput {
    double obi_depth_imbalance = 0.0;
    double obi_weighted_imbalance = 0.0;
    double obi_count_imbalance = 0.0;
    double obi_size_count_div = 0.0;
    double obi_top_imbalance = 0.0;
    double obi_velocity = 0.0;
    double obi_mid = 0.0;
    double obi_microprice = 0.0;
    double obi_micro_dev_bps = 0.0;
    double obi_micro_zscore = 0.0;
};

// A velocity flip sets both flags; a flip of the obi_size_count_div sign alone sets only
// sign_flipped.
struct ObiChanges {
    bool sign_flipped = false;
    bool velocity_flipped = false;
    friend bool operator==(const ObiChanges&, const ObiChanges&) = default;
};

class ObiProcessor {
public:
    // `smoothing` is the sample count N of the weighted-imbalance average.
    explicit ObiProcessor(double smoothing);

    ObiChanges on_book(const EngineEvent::Book& book);

    ObiOutput output;

private:
    // Only the newest two values are read, for the velocity.
    RingBuffer<double> weighted_history_;
    Ema velocity_average_;
    Ema weighted_average_;
    EwStats micro_dev_stats_;
    // A stored 0 means no earlier direction, so leaving 0 is not a flip, while falling to 0 is.
    std::int8_t velocity_sign_ = 0;
    std::int8_t size_sign_ = 0;
};

}  // namespace brackwater
