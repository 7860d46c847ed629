/*
 * Sends the strategy's order intents to the exchange as immediate-or-cancel orders and books what
 * the replies say. execute_intents hands intents to order_manager_, which holds the pending entry
 * and exit; submit_entry and submit_exit build a request from that state, wait for the gateway and
 * report the outcome to the manager. Fills settled from a reply come back as manager events and
 * reach the strategy through on_manager_event. State can change during a co_await, so values
 * needed afterwards are copied before it or read again after it.
 */
#include "core/engine/engine.hpp"

#include "core/engine/engine_log.hpp"
#include "platform/log/log.hpp"
#include "platform/text/float_text.hpp"

#include <cmath>

namespace brackwater {
namespace {

namespace log = platform::log;
namespace ex = platform::exchange;
using engine_log::kDispatch;
using engine_log::kManager;

// Anything other than Long gives "short", Flat included, so pass a direction that is Long or
// Short.
std::string_view side_text(Direction direction) { return direction == Direction::Long ? "long" : "short"; }

struct ReplyFill {
    double price = 0.0;
    double size = 0.0;
};

// The fill a "filled" status reports; none when its figures do not read as a price and a size.
std::optional<ReplyFill> reply_fill(const OrderStatus& status) {
    if (status.kind != OrderStatus::Kind::Filled) return std::nullopt;
    const auto price = platform::text::read_decimal(status.avg_px);
    const auto size = platform::text::read_decimal(status.total_sz);
    // Written as !(x > 0.0) so that a NaN, which compares false, is turned away together with zero
    // and negative figures; isfinite then catches infinity.
    if (!price || !size || !(*price > 0.0) || !(*size > 0.0) || !std::isfinite(*price) || !std::isfinite(*size)) {
        log::warn(kManager, "filled reply without a usable price and size — awaiting its fill message",
                  {{"other", status.debug_text()}});
        return std::nullopt;
    }
    return ReplyFill{*price, *size};
}

// An empty value becomes an empty string here, whereas the stored_text overloads for optionals
// give "none".
template <typename T>
std::string optional_text(const std::optional<T>& value) {
    return value ? std::string(stored_text(*value)) : std::string();
}

}  // namespace

// Entries are submitted inside the loop, one at a time; the pending exit is looked at once after
// it. That last step needs no new intent, so an exit held back on one call can go out on a later
// one.
boost::asio::awaitable<void> Engine::execute_intents(std::uint64_t now) {
    std::vector<OrderIntent> intents = strategy_.take_intents();
    if (signal_only_) {
        for (const OrderIntent& intent : intents) {
            log::info(kDispatch, "[signal_only] order intent suppressed", {{"intent", to_text(intent)}, {"ts", now}});
        }
        co_return;
    }
    for (const OrderIntent& intent : intents) {
        if (log::enabled(log::Level::Debug)) {
            log::debug(kDispatch, "order intent emitted", {{"intent", to_text(intent)}, {"ts", now}});
        }
        order_manager_.handle_intent(intent, steady_now());
        const auto* enter = std::get_if<OrderIntent::Enter>(&intent.value);
        if (!enter) continue;
        const auto& entry = order_manager_.pending_entry();
        // What the manager made of the intent shows in its pending entry: without one there is
        // nothing to submit, and one already sent or marked for cancelling must not go out again.
        if (!entry || entry->sent || entry->cancel_requested) continue;
        send_entry_record("placed", *enter, {}, now);
        auto submitted = co_await submit_entry();
        // An entry filled by its reply is guarded by its stops at once.
        if (submitted && !order_manager_.pending_entry()) drain_manager_events();
        if (!submitted) {
            log::error(kDispatch, "entry order not submitted — suppressing entries for 30s",
                       {{"error", submitted.message()}});
            // Taken when the reply is in, so the pause counts from the failure and not from the
            // start of the call.
            entry_failed_at_ = steady_now();
            send_entry_record("rejected", *enter, submitted.message(), now);
        }
    }
    const auto& exit = order_manager_.pending_exit();
    if (exit && !exit->sent) {
        // submit_exit dereferences the Exiting state without a check of its own, so this test has
        // to come first.
        if (!strategy_.state().is<PositionState::Exiting>()) {
            log::error(kDispatch, "exit_needs_submission but strategy not in Exiting state — skipping");
        } else if (!order_manager_.exit_due()) {
            if (log::enabled(log::Level::Debug)) {
                log::debug(kDispatch, "exit submission held back after failed attempts",
                           {{"order_id", exit->order_id}, {"wait_ms", order_manager_.exit_due_in() / 1000}});
            }
        } else {
            co_await submit_exit(now);
        }
    }
}

// Errors leave the manager in one of two ways: an empty reply or an error status calls
// reject_entry first, while a failure to build or send the order leaves the pending entry as it
// is.
boost::asio::awaitable<platform::Result<void>> Engine::submit_entry() {
    const auto& pending = order_manager_.pending_entry();
    if (!pending) co_return platform::Error{"no pending entry to submit"};
    if (pending->sent) co_return platform::Error{"entry order already submitted for this attempt"};
    const bool is_buy = pending->direction == Direction::Long;
    ex::LimitOrderRequest request;
    request.asset = order_manager_.asset_index();
    request.is_buy = is_buy;
    // The limit lies 1% to the worse side so that the order can match at once: a long at 100 bids
    // up to 101, a short sells down to 99. What finds no match within that limit lapses instead of
    // resting in the book.
    request.limit_price = pending->price * (is_buy ? 1.01 : 0.99);
    request.size = pending->target_size;
    request.reduce_only = false;
    request.tif = ex::TimeInForce::Ioc;
    request.cloid = ClientOrderId::from_order_id(pending->order_id);
    auto order = ex::make_order(request, order_manager_.market_decimals());
    if (!order) co_return order.error();
    auto statuses = co_await order_manager_.gateway().place_order(*order);
    if (!statuses) co_return statuses.error();
    if (statuses->empty()) {
        order_manager_.reject_entry();
        co_return platform::Error{"exchange returned empty response for entry order"};
    }
    const OrderStatus& first = statuses->front();
    if (first.kind == OrderStatus::Kind::Error) {
        order_manager_.reject_entry();
        co_return platform::Error{"entry order rejected: " + first.error};
    }
    log::info(kDispatch, "entry order submitted successfully", {{"cloid", request.cloid->text()}});
    // The exchange's word on the order; the time is the exchange's latest the engine knows.
    if (const auto filled = reply_fill(first)) {
        order_manager_.settle_entry(first.oid, filled->price, filled->size, exchange_time_);
    } else {
        // An oid of 0 means that the reply named no exchange id, and is passed on as an empty
        // optional.
        order_manager_.mark_entry_sent(first.oid != 0 ? std::optional<std::uint64_t>(first.oid) : std::nullopt,
                                       exchange_time_);
    }
    co_return platform::Result<void>{};
}

// Needs a strategy in Exiting and a pending exit in the manager; execute_intents checks both. A
// status from the exchange is dealt with inside the switch, while a failure to build or send the
// order, or an empty reply, is collected in outcome and handled after it.
boost::asio::awaitable<void> Engine::submit_exit(std::uint64_t now) {
    const auto* exiting = strategy_.state().get<PositionState::Exiting>();
    // Copied out, because the strategy may leave Exiting during the await and the pointer would
    // then no longer be valid.
    const Direction direction = exiting->direction;
    const double size = exiting->size_btc;
    const std::string reason = to_text(exiting->reason);
    const bool is_long = direction == Direction::Long;
    // Closing a long sells and closing a short buys, so the 1% goes the other way than on entry:
    // with a last price of 200 the limit is 198 for a long and 202 for a short.
    const double limit = last_price_ * (is_long ? 0.99 : 1.01);
    const double signed_size = is_long ? size : -size;
    send_exit_record("exit_placed", direction, limit, size, reason, now);

    const std::uint64_t order_id = order_manager_.pending_exit()->order_id;
    ex::LimitOrderRequest request;
    request.asset = order_manager_.asset_index();
    request.is_buy = signed_size < 0.0;
    request.limit_price = limit;
    request.size = std::abs(signed_size);
    // Lets the order shrink the position but not open an opposite one, should the exchange hold
    // less than size.
    request.reduce_only = true;
    request.tif = ex::TimeInForce::Ioc;
    request.cloid = ClientOrderId::from_order_id(order_id);

    platform::Result<void> outcome{};
    if (auto order = ex::make_order(request, order_manager_.market_decimals()); !order) {
        outcome = order.error();
    } else if (auto statuses = co_await order_manager_.gateway().place_order(*order); !statuses) {
        outcome = statuses.error();
    } else if (statuses->empty()) {
        outcome = platform::Error{"exchange returned empty response for exit order"};
    } else {
        const OrderStatus& first = statuses->front();
        switch (first.kind) {
            case OrderStatus::Kind::Filled:
                if (const auto filled = reply_fill(first)) {
                    log::info(kManager, "exit IOC accepted by exchange, filled per its reply");
                    order_manager_.settle_exit(first.oid, filled->price, filled->size, exchange_time_);
                } else {
                    order_manager_.mark_exit_accepted(steady_now());
                    log::info(kManager, "exit IOC accepted by exchange, awaiting WebSocket fill confirmation");
                }
                break;
            case OrderStatus::Kind::Error:
                // A reduce-only refusal is taken to mean that the exchange has no position left to
                // reduce. Another attempt could not succeed, so the exit is closed locally and no
                // failure is noted.
                if (first.error.find("Reduce only") != std::string::npos) {
                    log::warn(kManager, "ghost position — exchange has no position, forcing closed",
                              {{"order_id", order_id}});
                    order_manager_.resolve_exit_ghost(exchange_time_);
                } else {
                    // The wait is in microseconds, hence the division for the log: 2,000,000 is
                    // shown as 2000 ms.
                    const std::uint64_t wait = order_manager_.note_exit_failure(std::nullopt);
                    log::error(kManager, "exit IOC rejected by exchange",
                               {{"order_id", order_id}, {"error", first.error}, {"retry_in_ms", wait / 1000}});
                    order_manager_.resolve_exit_unfilled();
                }
                break;
            case OrderStatus::Kind::Success:
            case OrderStatus::Kind::Resting: {
                const std::uint64_t wait = order_manager_.note_exit_failure(std::nullopt);
                log::warn(kManager, "unexpected exit IOC response — treating as no fill",
                          {{"order_id", order_id}, {"other", first.debug_text()}, {"retry_in_ms", wait / 1000}});
                order_manager_.resolve_exit_unfilled();
                break;
            }
        }
        log::info(kDispatch, "exit IOC submitted, awaiting WebSocket fill confirmation",
                  {{"side", side_text(direction)},
                   {"size", size},
                   {"limit_price", limit},
                   {"exit_order_type", "ioc_exit"}});
    }
    if (!outcome) {
        // Unlike a refusal by status, this error may carry a wait of its own, which is handed to
        // the manager.
        const std::uint64_t wait = order_manager_.note_exit_failure(outcome.error().retry_after);
        log::error(kDispatch, "exit order submission failed",
                   {{"error", outcome.message()}, {"retry_in_ms", wait / 1000}});
        send_exit_record("rejected", direction, limit, size, outcome.message(), now);
        order_manager_.clear_rejected_exit();
    }
    for (const OrderEvent& event : order_manager_.take_events()) on_manager_event(event);
}

boost::asio::awaitable<platform::Result<void>> Engine::cancel_by_cloid(ClientOrderId cloid) {
    co_return co_await order_manager_.gateway().cancel_by_cloid(order_manager_.asset_index(), cloid);
}

// The price recorded is the intent's own, not the limit 1% beyond it that goes to the exchange;
// exit records do carry the limit.
void Engine::send_entry_record(std::string_view event, const OrderIntent::Enter& enter, std::string reason,
                               std::uint64_t now) {
    OrderTelemetry record;
    record.timestamp = static_cast<std::int64_t>(now);
    record.coin = coin_;
    record.event = std::string(event);
    record.side = std::string(side_text(enter.direction));
    record.price = enter.price;
    record.size = enter.size;
    record.order_type = "ioc";
    record.reason = std::move(reason);
    record.pattern = optional_text(enter.signal_snapshot.pattern);
    record.confidence = optional_text(enter.signal_snapshot.confidence);
    emit_order_telemetry(std::move(record));
}

void Engine::send_exit_record(std::string_view event, Direction direction, double limit, double size,
                              std::string reason, std::uint64_t now) {
    OrderTelemetry record;
    record.timestamp = static_cast<std::int64_t>(now);
    record.coin = coin_;
    record.event = std::string(event);
    record.side = std::string(side_text(direction));
    record.price = limit;
    record.size = size;
    record.order_type = "ioc_exit";
    record.reason = std::move(reason);
    emit_order_telemetry(std::move(record));
}

}  // namespace brackwater
