#pragma once
// The position state machine of the one market the engine trades. It decides entries once a
// second from the latest setup, exits on every trade (stop, trailing stop, take profit), and
// follows fills, cancels and the exchange's account state. It places no orders: it queues
// intents that the engine hands to the order manager after each call. Every `now` is the
// engine's steady time when it handled the event, so each wait (signal persistence, cooldowns,
// the stuck check) lasts its own length whatever the offset between the local and the
// exchange's clocks; exchange times only stamp positions.

#include "core/engine/enums.hpp"
#include "core/ingestion/events.hpp"
#include "core/records/indicator_outputs.hpp"
#include "core/records/setup_signal.hpp"
#include "core/records/spread_state.hpp"
#include "core/strategy/exit_reason.hpp"
#include "core/strategy/order_intent.hpp"
#include "core/strategy/position.hpp"
#include "core/strategy/strategy_config.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace brackwater {

// What the entry decision reads, as the engine holds it at the second's tick.
struct EntryContext {
    const SetupSignal& signal;
    const SpreadState& spread;  // best bid and ask last received
    const SweepOutput& sweep;
    double last_price = 0.0;
    std::uint64_t now = 0;
    double equity = 0.0;
    double velocity_bps = 0.0;  // price velocity, bps per second
};

struct ReconcileOutcome {
    struct Unchanged {
        friend bool operator==(const Unchanged&, const Unchanged&) = default;
    };
    struct Busy {
        friend bool operator==(const Busy&, const Busy&) = default;
    };
    struct Adopted {
        Direction direction = Direction::Long;
        double entry_price = 0.0;
        double size = 0.0;
        friend bool operator==(const Adopted&, const Adopted&) = default;
    };
    struct ForceClosed {
        friend bool operator==(const ForceClosed&, const ForceClosed&) = default;
    };
    struct SizeCorrected {
        double old_size = 0.0;
        double new_size = 0.0;
        friend bool operator==(const SizeCorrected&, const SizeCorrected&) = default;
    };
    using Variant = std::variant<Unchanged, Busy, Adopted, ForceClosed, SizeCorrected>;

    Variant value;

    template <typename Kind>
        requires std::is_constructible_v<Variant, Kind>
    ReconcileOutcome(Kind kind) : value(kind) {}

    friend bool operator==(const ReconcileOutcome&, const ReconcileOutcome&) = default;
};

class Strategy {
public:
    // Smallest notional the exchange accepts for an order.
    static constexpr double kMinNotional = 10.0;
    // Sizes closer than this (coin units) count as equal.
    static constexpr double kFillTolerance = 1e-5;
    // A decision or an exit without an outcome for this long is given up.
    static constexpr std::uint64_t kStuckTimeoutUs = 60'000'000;

    explicit Strategy(const StrategyConfig& config);

    void evaluate_entry(const EntryContext& context);
    void on_trade(double price, std::uint64_t now);
    void check_timeouts(std::uint64_t now);
    void on_order_event(const OrderEvent& event, std::uint64_t now);
    void adopt_position(const PositionState::Open& open);
    // `exchange_size` is signed: positive long, negative short; `time` is the exchange's time of
    // the account state, an adopted position's entry time.
    ReconcileOutcome reconcile(double exchange_size, double exchange_entry_price, double stop_bps,
                               std::uint64_t time, double last_price);
    void begin_exit(const ExitReason& reason, std::uint64_t now);
    // The exchange's fill of the held position's entry: its time and fee, and its price and
    // size where they differ (an exit in flight keeps its size). False when the position held
    // is not that entry's.
    bool correct_entry(std::uint64_t entry_order_id, double price, double size, std::uint64_t time, double fee);

    // Hands over every queued intent, oldest first.
    std::vector<OrderIntent> take_intents();
    const std::vector<OrderIntent>& intents() const { return intents_; }

    const PositionState& state() const { return state_; }
    const StrategyConfig& config() const { return config_; }
    std::optional<std::uint64_t> signal_since() const { return signal_since_; }
    Direction last_signal_direction() const { return last_signal_direction_; }
    std::optional<std::uint64_t> last_exit_at() const { return last_exit_at_; }
    std::optional<Direction> last_exit_direction() const { return last_exit_direction_; }
    double score_velocity() const { return score_velocity_; }

private:
    void on_entry_filled(const OrderEvent::EntryFilled& fill);
    void on_exit_filled(const OrderEvent::ExitFilled& fill, std::uint64_t now);
    void on_order_cancelled();
    void close_position(const Position& position, std::uint64_t now);

    std::optional<std::uint64_t> signal_since_;
    Direction last_signal_direction_ = Direction::Flat;
    std::optional<std::uint64_t> last_exit_at_;
    std::optional<Direction> last_exit_direction_;
    PositionState state_;
    std::vector<OrderIntent> intents_;
    // Stays 0: the score tracking that would move it is switched off.
    double score_velocity_ = 0.0;
    StrategyConfig config_;
};

}  // namespace brackwater
