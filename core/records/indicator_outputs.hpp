#pragma once
// Published outputs of the indicator processors, as the engine copies them into its live
// snapshot. Field names equal the indicators columns that store them; defaults are the
// values each processor starts with.

#include "core/engine/enums.hpp"
// The processors that keep their outputs in a record of their own define it beside them.
#include "core/processors/amro.hpp"
#include "core/processors/book_imbalance.hpp"
#include "core/processors/cdm.hpp"
#include "core/processors/funding.hpp"
#include "core/processors/liquidity_sweep.hpp"
#include "core/processors/resilience.hpp"
#include "core/processors/volatility.hpp"
#include "core/processors/vpin.hpp"
#include "core/processors/vwap.hpp"
#include "core/processors/wallet_flow.hpp"

#include <cstdint>

namespace brackwater {

struct FlowImbalanceOutput {
    double flow_imb_30s = 0.5;
    double flow_imb_1m = 0.5;
    double flow_imb_5m = 0.5;
    double flow_imb_15m = 0.5;
    double flow_imb_1h = 0.5;
};

struct KyleOutput {
    double kyle_lambda = 0.0;
    double kyle_lambda_zscore = 0.0;
    double kyle_r_squared = 0.0;
};

struct BipowerOutput {
    double bipower_jump_ratio = 0.0;
    double bipower_continuous_vol = 0.0;
    double bipower_jump_vol = 0.0;
    double bipower_jump_zscore = 0.0;
    bool bipower_jump_detected = false;
};

struct HawkesOutput {
    double hawkes_intensity = 0.0;
    double hawkes_branching = 0.0;
    double hawkes_intensity_zscore = 0.0;
    bool hawkes_cascade = false;
};

struct EntropyOutput {
    double entropy_raw = 1.791759469228055;  // ln 6: six equally likely trade symbols
    double entropy_normalized = 1.0;
    double entropy_roc = 0.0;
};

}  // namespace brackwater
