#pragma once
// Why a position is being closed, with the favourable excursion at the decision.

#include <string>
#include <string_view>
#include <variant>

namespace brackwater {

struct ExitReason {
    struct StopLoss {
        friend bool operator==(const StopLoss&, const StopLoss&) = default;
    };
    struct TrailingStopHit {
        double favorable_bps = 0.0;
        friend bool operator==(const TrailingStopHit&, const TrailingStopHit&) = default;
    };
    struct TakeProfit {
        double favorable_bps = 0.0;
        friend bool operator==(const TakeProfit&, const TakeProfit&) = default;
    };
    using Variant = std::variant<StopLoss, TrailingStopHit, TakeProfit>;

    Variant value;

    template <typename Kind>
        requires std::is_constructible_v<Variant, Kind>
    ExitReason(Kind kind) : value(kind) {}

    // A stop exit is re-sent at once for a remainder; a take profit waits for the next trade.
    bool is_stop() const { return !std::holds_alternative<TakeProfit>(value); }

    friend bool operator==(const ExitReason&, const ExitReason&) = default;
};

// Debug text: `StopLoss`, `TrailingStopHit { favorable_bps: 12.5 }`.
std::string to_text(const ExitReason& reason);

// Stored text (snake_case), what a trades row holds: `stop_loss`, `trailing_stop`, `take_profit`.
std::string_view stored_text(const ExitReason& reason);

}  // namespace brackwater
