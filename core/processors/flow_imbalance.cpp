/*
 * Keeps decayed buy and sell volume for each half-life and publishes the bought share, decaying
 * the old volume first so that the new trade enters at full size.
 */
#include "core/processors/flow_imbalance.hpp"

#include "core/primitives/saturating.hpp"

#include <cmath>

namespace brackwater {

void FlowImbalanceProcessor::update(const EngineEvent::Trade& trade) {
    // Paired with horizons by index, so both must keep the same order.
    std::array<double*, 5> outputs{&flow_imb_30s, &flow_imb_1m, &flow_imb_5m, &flow_imb_15m,
                                   &flow_imb_1h};
    for (std::size_t i = 0; i < horizons.size(); ++i) {
        Horizon& h = horizons[i];
        const std::uint64_t elapsed_us = saturating_elapsed(trade.ts_us, h.last_trade_us);
        // No time passed (fills of one order share a time stamp): the decay would be exactly 1.
        if (h.last_trade_us != 0 && elapsed_us != 0) {
            const double elapsed = static_cast<double>(elapsed_us);
            // 0.693 approximates ln 2: in the 30 s horizon, a volume of 10 is about 5 after 30 s
            // without trades.
            const double decay = std::exp(-0.693 * elapsed / static_cast<double>(h.half_life_us));
            h.buy_volume *= decay;
            h.sell_volume *= decay;
        }
        h.last_trade_us = trade.ts_us;
        if (trade.side == TradeSide::Buy) {
            h.buy_volume += trade.sz;
        } else {
            h.sell_volume += trade.sz;
        }
        *outputs[i] = h.buy_volume / (h.sell_volume + h.buy_volume + 1e-10);
    }
}

}  // namespace brackwater
