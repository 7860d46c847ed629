#pragma once
// Liquidity sweeps: a break of the recent range on volume bars followed by a reversal, told
// apart by the volume behind it and the change in open interest.

#include "core/engine/enums.hpp"
#include "core/ingestion/events.hpp"
#include "core/primitives/averages.hpp"
#include "core/primitives/window_set.hpp"

#include <cstdint>

namespace brackwater {
namespace sweep {

// Stored in `SweepOutput::sweep_kind` as its position; kNoSweep before the first sweep.
enum class SweepKind : std::uint8_t {
    ReversalOiFalling,
    ReversalOiSteady,
    BreakoutOiRising,
    Unconfirmed
};
inline constexpr std::uint8_t kNoSweep = 4;

}  // namespace sweep

struct SweepOutput {
    double sweep_price = 0.0;  // the extreme price of the last sweep
    double sweep_confidence = 0.0;
    std::uint64_t bars_since_sweep = 0;
    std::uint8_t sweep_kind = sweep::kNoSweep;
    Direction sweep_direction = Direction::Flat;
    bool sweep_active = false;
    bool sweep_tradeable = false;
};

class SweepProcessor {
public:
    SweepProcessor();

    // `oi_delta` is the funding processor's open-interest change, `vol_percentile` the
    // volatility processor's. True when a new sweep was recorded.
    bool update(const EngineEvent::Trade& trade, double oi_delta, double vol_percentile);

    SweepOutput output;

private:
    enum class Scan : std::uint8_t { CandidateAbove = 0, CandidateBelow = 1, None = 2 };

    void close_bar();
    void update_range(double price);
    void record_sweep(bool reversed, double oi_delta, double vol_percentile);

    WindowSet bars_;
    double bar_volume_ = 0.0;
    EwStats bar_volume_stats_;
    double candidate_price_ = 0.0;
    std::uint64_t candidate_bar_ = 0;
    double broken_level_ = 0.0;
    double volume_since_ = 0.0;
    double largest_trade_ = 0.0;
    Scan scan_state_ = Scan::None;
    std::uint64_t bar_index_ = 0;
    double range_high_;
    double range_low_;
    std::uint64_t bars_since_high_ = 0;
    std::uint64_t bars_since_low_ = 0;
    std::uint64_t last_sweep_bar_ = 0;
    std::uint64_t cooldown_bars_ = 3;
    std::uint64_t active_bars_ = 10;
};

}  // namespace brackwater
