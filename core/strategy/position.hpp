#pragma once
// The strategy's view of the position: the entry's parameters, the open position with its
// stops, and the four states it moves through.

#include "core/engine/enums.hpp"
#include "core/strategy/exit_reason.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brackwater {

struct PositionParams {
    double notional = 0.0;
    double size_btc = 0.0;
    double leverage_used = 0.0;
    double stop_distance_bps = 0.0;
    double entry_fee = 0.0;
    double exit_fee_taker = 0.0;
    double exit_fee_maker = 0.0;
    double stop_loss_amount = 0.0;
    double total_loss_on_stop = 0.0;
    double breakeven_bps = 0.0;

    friend bool operator==(const PositionParams&, const PositionParams&) = default;
};

// The setup behind a position; a position adopted from the exchange has none.
struct SignalSnapshot {
    Direction direction = Direction::Flat;
    std::optional<SetupPattern> pattern;
    std::optional<Confidence> confidence;

    friend bool operator==(const SignalSnapshot&, const SignalSnapshot&) = default;
};

struct Position {
    PositionParams params;
    double entry_price = 0.0;  // volume-weighted
    double size = 0.0;
    double notional = 0.0;     // entry_price × size
    std::uint64_t entry_time = 0;
    double hwm = 0.0;          // best price since entry: highest for Long, lowest for Short
    double current_stop = 0.0;
    double trail_distance_bps = 0.0;  // 0 until the trail activates
    double initial_stop = 0.0;
    bool trailing_active = false;
    bool trailing_tightened = false;
    SignalSnapshot signal_snapshot;
    Direction direction = Direction::Long;  // never Flat
    std::uint64_t entry_order_id = 0;       // the entry order's, 0 for a position found on the exchange
    std::optional<double> entry_fee;        // the exchange's, once the entry's fill message gave it

    friend bool operator==(const Position&, const Position&) = default;
};

struct PositionState {
    struct NoPosition {
        friend bool operator==(const NoPosition&, const NoPosition&) = default;
    };
    struct Entering {
        PositionParams params;
        double price = 0.0;  // asked for
        double size = 0.0;   // asked for
        double stop_price = 0.0;
        std::uint64_t started_at = 0;
        SignalSnapshot signal_snapshot;
        Direction direction = Direction::Long;
        friend bool operator==(const Entering&, const Entering&) = default;
    };
    struct Open {
        Position position;
        friend bool operator==(const Open&, const Open&) = default;
    };
    struct Exiting {
        ExitReason reason = ExitReason::StopLoss{};
        Position position;  // kept whole so the state can return to Open
        double size_btc = 0.0;
        double entry_price = 0.0;
        std::uint64_t started_at = 0;
        Direction direction = Direction::Long;
        friend bool operator==(const Exiting&, const Exiting&) = default;
    };
    using Variant = std::variant<NoPosition, Entering, Open, Exiting>;

    Variant value;

    PositionState() = default;
    template <typename Kind>
        requires std::is_constructible_v<Variant, Kind>
    PositionState(Kind kind) : value(std::move(kind)) {}

    template <typename Kind>
    bool is() const { return std::holds_alternative<Kind>(value); }
    template <typename Kind>
    Kind* get() { return std::get_if<Kind>(&value); }
    template <typename Kind>
    const Kind* get() const { return std::get_if<Kind>(&value); }

    friend bool operator==(const PositionState&, const PositionState&) = default;
};

// "no_position", "entering", "open" or "exiting", as the snapshot shows the state.
std::string_view stored_text(const PositionState& state);

// Debug texts: `PositionParams { notional: 1000.0, ... }`,
// `SignalSnapshot { direction: Long, pattern: Some(SweepReversal), confidence: Some(High) }`.
std::string to_text(const PositionParams& params);
std::string to_text(const SignalSnapshot& snapshot);

}  // namespace brackwater
