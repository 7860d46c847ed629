#pragma once
// A public trade with only the fields the trade-flow processors read.

#include "core/ingestion/events.hpp"

#include <cmath>
#include <cstdint>

namespace brackwater::test {

inline EngineEvent::Trade trade(std::uint64_t ts_us, double px, double sz, TradeSide side,
                                bool liquidation = false) {
    EngineEvent::Trade t;
    t.ts_us = ts_us;
    t.px = px;
    t.sz = sz;
    t.side = side;
    t.is_liquidation = liquidation;
    return t;
}

inline constexpr TradeSide kBuy = TradeSide::Buy;
inline constexpr TradeSide kSell = TradeSide::Sell;

// Relative tolerance for values recomputed here from the defining formulas.
inline bool close(double actual, double expected, double rel = 1e-12) {
    return std::abs(actual - expected) <= rel * std::max(1.0, std::abs(expected));
}

}  // namespace brackwater::test
