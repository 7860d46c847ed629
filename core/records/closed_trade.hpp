#pragma once
// One closed trade, sent by the engine when it books an exit fill; the fields are the trades
// table's columns, in order.

#include "core/engine/enums.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace brackwater {

struct ClosedTrade {
    std::int64_t entry_time = 0;  // µs
    std::int64_t exit_time = 0;  // µs
    Direction direction = Direction::Flat;
    double entry_price = 0.0;
    double exit_price = 0.0;  // the entry price for an exit closed without a fill
    double size_btc = 0.0;
    double notional = 0.0;
    double pnl = 0.0;  // > 0 is a win
    double fees = 0.0;  // entry-fee share plus exit fee
    std::string exit_reason;  // stored text of the exit reason (`take_profit`); empty when no exit was pending
    std::optional<SetupPattern> setup_pattern;
    std::optional<Confidence> confidence;
    std::string coin;
};

}  // namespace brackwater
