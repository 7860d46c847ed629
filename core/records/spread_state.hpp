#pragma once
// The latest best bid and offer.

namespace brackwater {

struct SpreadState {
    double spread_bps = 0.0;
    double bid = 0.0;
    double ask = 0.0;
    double mid = 0.0;
};

}  // namespace brackwater
