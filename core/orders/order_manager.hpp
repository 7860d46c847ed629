#pragma once
// The engine's bookkeeping of its own orders: at most one entry and one exit in flight, each
// with a fresh engine-local order id, fills added up to a volume-weighted price, the rules
// that decide when a partly filled or unconfirmed order is finished, and every outcome queued
// as an OrderEvent for the engine to apply. It never talks to the exchange itself: it only
// holds the gateway for the engine's submissions and position checks. Every `now` is the
// engine's steady time (`steady_us`), read when the engine handled the event; exchange times
// only stamp the outcomes.

#include "core/engine/enums.hpp"
#include "core/ingestion/events.hpp"
#include "core/orders/exchange_gateway.hpp"
#include "core/orders/exit_backoff.hpp"
#include "core/strategy/order_intent.hpp"
#include "core/strategy/position.hpp"
#include "platform/runtime/clock.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brackwater {

struct PendingState {
    enum class Stage : std::uint8_t { Submitted, PartiallyFilled };
    Stage stage = Stage::Submitted;
    std::uint64_t last_fill_at = 0;    // PartiallyFilled: steady time the latest fill was handled
    std::uint64_t last_fill_time = 0;  // the exchange's time of it

    bool partially_filled() const { return stage == Stage::PartiallyFilled; }
};

struct PendingEntry {
    PendingState state;
    std::optional<std::uint64_t> ioc_cancelled_at;  // the exchange cancelled the rest
    std::uint64_t order_id = 0;
    double price = 0.0;  // the intent's reference price, not the limit sent
    double target_size = 0.0;
    std::uint64_t submitted_at = 0;
    double filled_notional = 0.0;
    double filled_size = 0.0;
    bool sent = false;
    bool cancel_requested = false;
    std::optional<std::uint64_t> exchange_oid;  // when the exchange's reply named it
    std::uint64_t sent_time = 0;                // the exchange's time when it took the order
    Direction direction = Direction::Long;
    SignalSnapshot signal_snapshot;
};

struct PendingExit {
    PendingState state;
    std::uint64_t order_id = 0;
    double target_size = 0.0;
    double filled_size = 0.0;
    double filled_notional = 0.0;
    std::uint64_t submitted_at = 0;
    bool sent = false;
};

// An order the exchange has already reported filled, by its reply or through a position check.
// Its fill messages, matched by the exchange's order id, confirm or correct it and never count
// as a second fill.
struct SettledOrder {
    enum class Role : std::uint8_t { Entry, Exit };
    Role role = Role::Entry;
    std::uint64_t order_id = 0;
    std::uint64_t oid = 0;
    double price = 0.0;  // as settled
    double size = 0.0;
    double filled_size = 0.0;  // of its fill messages so far
    double filled_notional = 0.0;
    double fee = 0.0;
    bool fee_known = true;  // every fill message gave its fee
    std::uint64_t first_fill_time = 0;
};

// What a settled order's fill messages say once they cover its settled size.
struct FillCorrection {
    SettledOrder settled;  // its settled price and size, and the fills so far
    double price = 0.0;    // volume-weighted
    double size = 0.0;
    std::optional<double> fee;  // the exchange's, when every fill gave it
    std::uint64_t time = 0;     // the first fill's exchange time
};

struct OrderManagerSettings {
    std::string coin;
    std::shared_ptr<ExchangeGateway> gateway;
    std::uint32_t asset_index = 0;
    std::int32_t size_decimals = 0;
    unsigned max_price_decimals = 0;
    Address account_address{};
    std::uint64_t entry_timeout_us = 30'000'000;
    // The engine's one steady clock: every wait is measured on it, never on the events' times.
    std::shared_ptr<const platform::runtime::Clock> clock = std::make_shared<platform::runtime::SystemClock>();
};

class OrderManager {
public:
    static constexpr double kFillTolerance = 1e-5;
    static constexpr std::uint64_t kPartialGraceUs = 2'000'000;
    static constexpr std::uint64_t kIocCancelSafetyNetUs = 3'000'000;
    static constexpr std::uint64_t kCancelUnconfirmedUs = 10'000'000;
    static constexpr std::uint64_t kExitGraceUs = 3'000'000;
    static constexpr std::size_t kSettledKept = 16;

    explicit OrderManager(OrderManagerSettings settings);

    void handle_intent(const OrderIntent& intent, std::uint64_t now);
    // `time` is the fill's exchange time.
    void on_entry_fill(double price, double size, std::uint64_t time, std::uint64_t now);
    void on_exit_fill(double price, double size, std::uint64_t time, std::uint64_t now);
    void on_ioc_cancelled(std::uint64_t now);
    void on_entry_cancel_confirmed();
    // Precondition: an entry is pending. A partly filled entry is stamped with its last fill's time.
    void finalize_entry();
    void clear_rejected_exit();
    // `time`: an exchange time to stamp the close with.
    void force_ghost_exit(std::uint64_t time);
    void check_timeouts(std::uint64_t now);

    // Outcomes decided outside the manager (exchange replies, position checks): each removes
    // the pending order and queues the event that says what happened.
    // `oid`: the exchange's order id its reply named; `time`: the exchange's time of the reply.
    void mark_entry_sent(std::optional<std::uint64_t> oid = std::nullopt, std::uint64_t time = 0);
    void reject_entry();
    // The reply said "filled": the order is done for `size` at `price` (a partial size is a
    // partial fill, the rest of an IOC order being cancelled) at the exchange's `time`.
    void settle_entry(std::uint64_t oid, double price, double size, std::uint64_t time);
    void settle_exit(std::uint64_t oid, double price, double size, std::uint64_t time);
    // The settled order with this exchange order id, or with this order id of ours.
    const SettledOrder* settled(std::uint64_t oid) const;
    const SettledOrder* settled_order(std::uint64_t order_id) const;
    // A fill message of a settled order (precondition: `settled(oid)`); a correction once its
    // fills cover the settled size, and again for every fill beyond it.
    std::optional<FillCorrection> on_settled_fill(std::uint64_t oid, double price, double size,
                                                  std::optional<double> fee, std::uint64_t time);
    void resolve_entry(std::optional<OrderEvent::EntryFilled> silent_fill);
    void mark_exit_accepted(std::uint64_t now);
    void resolve_exit_ghost(std::uint64_t time);  // "Reduce only": no position to reduce
    void resolve_exit_unfilled();

    // Exit submissions the exchange did not take back off (exit_backoff.hpp) on the steady
    // clock: the engine sends the pending exit only once it is due. An accepted exit or a new
    // entry starts afresh.
    bool exit_due() const { return exit_backoff_.ready(steady_us()); }
    // Microseconds until the next exit may be sent, 0 once it may.
    std::uint64_t exit_due_in() const { return exit_backoff_.wait_left(steady_us()); }
    // Called once the failure is known; returns the wait chosen before the next exit.
    std::uint64_t note_exit_failure(std::optional<std::chrono::milliseconds> retry_after);

    // Microseconds of the steady clock.
    std::uint64_t steady_us() const;

    double round_size(double size) const;
    platform::exchange::MarketDecimals market_decimals() const { return {size_decimals_, max_price_decimals_}; }

    const std::optional<PendingEntry>& pending_entry() const { return pending_entry_; }
    const std::optional<PendingExit>& pending_exit() const { return pending_exit_; }
    std::optional<ClientOrderId> take_cancel_request();
    std::vector<OrderEvent> take_events();
    const std::vector<OrderEvent>& events() const { return events_; }

    const std::string& coin() const { return coin_; }
    ExchangeGateway& gateway() const { return *gateway_; }
    std::uint32_t asset_index() const { return asset_index_; }
    unsigned max_price_decimals() const { return max_price_decimals_; }
    const Address& account_address() const { return account_address_; }
    std::uint64_t entry_timeout_us() const { return entry_timeout_us_; }
    std::uint64_t next_order_id() const { return next_order_id_; }

private:
    void remember(SettledOrder::Role role, std::uint64_t order_id, std::uint64_t oid, double price, double size);

    std::optional<PendingEntry> pending_entry_;
    std::optional<PendingExit> pending_exit_;
    std::vector<OrderEvent> events_;
    std::string coin_;
    std::shared_ptr<ExchangeGateway> gateway_;
    std::uint64_t next_order_id_ = 1;
    std::uint64_t entry_timeout_us_;
    std::uint32_t asset_index_;
    unsigned size_decimals_;
    unsigned max_price_decimals_;
    Address account_address_;
    std::optional<ClientOrderId> cancel_request_;
    std::shared_ptr<const platform::runtime::Clock> clock_;
    ExitBackoff exit_backoff_;
    std::deque<SettledOrder> settled_;  // the latest few: a fill message comes within seconds
};

// now − then, 0 when `then` is later.
constexpr std::uint64_t elapsed_since(std::uint64_t then, std::uint64_t now) { return now > then ? now - then : 0; }

}  // namespace brackwater
