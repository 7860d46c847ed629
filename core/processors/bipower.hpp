#pragma once
// Realised against bipower variation of per-trade log returns: the share of variance that
// comes from jumps rather than continuous moves.

#include "core/ingestion/events.hpp"
#include "core/primitives/averages.hpp"

#include <optional>

namespace brackwater {

struct BipowerProcessor {
    std::optional<double> last_price;
    Ema realised{2.0 / 201.0};
    Ema bipower{2.0 / 201.0};
    double prev_abs_return = 0.0;
    EwStats ratio_stats{2.0 / 201.0};

    double bipower_jump_ratio = 0.0;
    double bipower_continuous_vol = 0.0;
    double bipower_jump_vol = 0.0;
    double bipower_jump_zscore = 0.0;
    bool bipower_jump_detected = false;

    void update(const EngineEvent::Trade& trade);
};

}  // namespace brackwater
