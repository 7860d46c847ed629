/*
 * Declares the settings, results and state of a processor fed one trade at a time; its running sum
 * starts at zero with the object, so the normalized level and not the raw sum is what its flags
 * are based on.
 */
#pragma once
// Cumulative delta: detrended signed volume, its momentum over volume bars and its
// divergence from price.

#include "core/ingestion/events.hpp"
#include "core/primitives/averages.hpp"
#include "core/primitives/ring_buffer.hpp"
#include "core/primitives/swing_tracker.hpp"
#include "core/primitives/window_set.hpp"

#include <cstdint>

namespace brackwater {

struct CdmConfig {
    // Traded size that completes one volume bar.
    double bar_size = 0.1;
    // Distance in closed bars between the two detrended values that a momentum subtracts.
    std::uint64_t lookback = 5;
    std::uint32_t hold_bars = 6;
};

struct CdmOutput {
    double cdm_normalized = 0.0;
    double cdm_momentum = 0.0;
    double cdm_momentum_zscore = 0.0;
    double cumulative_delta = 0.0;  // running sum of signed trade sizes
    bool cdm_divergence = false;
};

struct CdmChanges {
    bool momentum_flipped = false;
    bool zone_changed = false;
    // A state and not an event: it stays true on each trade while the divergence is held, unlike
    // the other two flags.
    bool divergence_active = false;
    friend bool operator==(const CdmChanges&, const CdmChanges&) = default;
};

class CdmProcessor {
public:
    explicit CdmProcessor(const CdmConfig& config);

    CdmChanges update(const EngineEvent::Trade& trade);

    std::uint64_t bar_count() const { return bar_count_; }

    CdmOutput output;

private:
    CdmConfig config_;
    WindowSet bars_;
    RingBuffer<double> detrended_history_;
    SwingTracker price_swings_;
    SwingTracker cdm_swings_;
    // Kept between bar closes so that trades within a bar need no new comparison.
    bool swings_diverge_ = false;  // price_swings_.diverges_from(cdm_swings_)
    Ema trend_;
    double detrended_ = 0.0;
    EwStats level_stats_;
    EwStats momentum_stats_;
    double prev_momentum_ = 0.0;
    std::uint64_t bar_count_ = 0;
    std::uint32_t hold_remaining_ = 0;
    bool extreme_ = false;
    std::int8_t momentum_sign_ = 0;
};

}  // namespace brackwater
