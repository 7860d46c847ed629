/*
 * Carries one request, to open a position or to close one, as a value that can be compared and
 * printed. An entry brings the sizing parameters and the signal behind it, while an exit needs
 * just its reason, method and size. Two intents are equal when they hold the same alternative with
 * equal fields, so prices and sizes compare exactly, without tolerance.
 */
#pragma once
// The strategy's requests to the order manager.

#include "core/engine/enums.hpp"
#include "core/strategy/exit_reason.hpp"
#include "core/strategy/position.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace brackwater {

enum class OrderType : std::uint8_t { MarketIoc };   // immediate-or-cancel limit entry
enum class ExitMethod : std::uint8_t { Aggressive };  // immediate-or-cancel reduce-only exit

struct OrderIntent {
    struct Enter {
        Direction direction = Direction::Long;
        double price = 0.0;
        double size = 0.0;
        double stop_price = 0.0;
        PositionParams params;
        SignalSnapshot signal_snapshot;
        OrderType order_type = OrderType::MarketIoc;
        friend bool operator==(const Enter&, const Enter&) = default;
    };
    struct Exit {
        // ExitReason has no default constructor, so this initializer is what keeps Exit
        // default-constructible.
        ExitReason reason = ExitReason::StopLoss{};
        ExitMethod method = ExitMethod::Aggressive;
        double size_btc = 0.0;
        friend bool operator==(const Exit&, const Exit&) = default;
    };
    using Variant = std::variant<Enter, Exit>;

    Variant value;

    template <typename Kind>
        requires std::is_constructible_v<Variant, Kind>
    OrderIntent(Kind kind) : value(std::move(kind)) {}

    friend bool operator==(const OrderIntent&, const OrderIntent&) = default;
};

// Debug text: `Exit { reason: StopLoss, method: Aggressive, size_btc: 0.0123 }`.
std::string to_text(const OrderIntent& intent);

}  // namespace brackwater
