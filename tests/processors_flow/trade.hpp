#pragma once
// Trades for the trade-flow processor tests: the processor tests' trade builder plus the
// liquidation flag, which only these processors read.

#include "tests/processors_book/fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace brackwater::test {

inline EngineEvent::Trade trade(std::uint64_t ts_us, double px, double sz, TradeSide side,
                                bool liquidation = false) {
    EngineEvent::Trade t = testing::trade(ts_us, px, sz, side);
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
