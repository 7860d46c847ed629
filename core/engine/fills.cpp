#include "core/engine/engine.hpp"

#include "core/engine/engine_log.hpp"
#include "platform/log/log.hpp"

#include <algorithm>

namespace brackwater {
namespace {

namespace log = platform::log;
using engine_log::kDispatch;

std::string_view capitals(Direction direction) {
    switch (direction) {
        case Direction::Long: return "LONG";
        case Direction::Short: return "SHORT";
        case Direction::Flat: break;
    }
    return "FLAT";
}

std::string_view setup_name(const SignalSnapshot& snapshot) {
    return snapshot.pattern ? stored_text(*snapshot.pattern) : std::string_view("unknown");
}

}  // namespace

void Engine::on_manager_event(const OrderEvent& event) {
    if (const auto* entry = std::get_if<OrderEvent::EntryFilled>(&event.value)) {
        on_entry_filled(*entry);
    } else if (const auto* exit = std::get_if<OrderEvent::ExitFilled>(&event.value)) {
        on_exit_filled(*exit);
    } else {
        on_order_cancelled(std::get<OrderEvent::OrderCancelled>(event.value));
    }
    strategy_.on_order_event(event, steady_now());
}

void Engine::on_entry_filled(const OrderEvent::EntryFilled& fill) {
    OrderTelemetry record;
    record.timestamp = static_cast<std::int64_t>(fill.timestamp);
    record.coin = coin_;
    record.event = "entry_filled";
    record.order_id = fill.order_id;
    record.side = fill.direction == Direction::Long ? "long" : "short";
    record.price = fill.fill_price;
    record.size = fill.fill_size;
    record.order_type = "ioc_entry";
    record.fill_price = fill.fill_price;
    record.fill_size = fill.fill_size;
    emit_order_telemetry(std::move(record));

    const double fee = fill.fill_price * fill.fill_size * fee_rate_;
    equity_ -= fee;
    log::info(kDispatch, "equity updated: entry fee deducted",
              {{"fee", log::fixed(fee, 4)}, {"equity", log::fixed(equity_, 4)}});

    if (notifier_) {
        const auto* entering = strategy_.state().get<PositionState::Entering>();
        const std::string_view setup = entering ? setup_name(entering->signal_snapshot) : "unknown";
        notifier_->notify_entry(capitals(fill.direction), fill.fill_price, fill.fill_price * fill.fill_size, setup,
                                coin_);
    }
}

void Engine::on_exit_filled(const OrderEvent::ExitFilled& fill) {
    const PositionState& state = strategy_.state();
    const auto* exiting = state.get<PositionState::Exiting>();
    const auto* open = state.get<PositionState::Open>();

    OrderTelemetry record;
    record.timestamp = static_cast<std::int64_t>(fill.timestamp);
    record.coin = coin_;
    record.event = "exit_filled";
    record.order_id = fill.order_id;
    record.side = exiting ? (exiting->direction == Direction::Long ? "long" : "short") : "unknown";
    record.price = fill.fill_price;
    record.size = fill.fill_size;
    record.order_type = "ioc_exit";
    record.fill_price = fill.fill_price;
    record.fill_size = fill.fill_size;
    if (exiting) record.reason = to_text(exiting->reason);
    const std::string_view exit_reason = exiting ? stored_text(exiting->reason) : std::string_view{};
    emit_order_telemetry(std::move(record));

    if (!exiting && !open) return;
    const Position& position = exiting ? exiting->position : open->position;
    const Direction direction = exiting ? exiting->direction : position.direction;
    const double entry = exiting ? exiting->entry_price : position.entry_price;
    const double p = fill.fill_price;
    const double q = fill.fill_size;
    // A price of 0 is a close without a market price: no gross result and no exit fee.
    const bool priced = p != 0.0;
    const double exit_price = priced ? p : entry;
    const double sign = direction == Direction::Short ? -1.0 : 1.0;
    const double gross = priced ? (p - entry) * q * sign : 0.0;
    const double exit_fee = priced ? fee_rate_ * q * exit_price : 0.0;
    const double net = gross - exit_fee;
    equity_ += net;
    log::info(kDispatch, "equity updated: exit P&L applied",
              {{"pnl", log::fixed(gross, 4)},
               {"exit_fee", log::fixed(exit_fee, 4)},
               {"net", log::fixed(net, 4)},
               {"equity", log::fixed(equity_, 4)}});

    const double entry_fee_share = priced ? fee_rate_ * q * entry : 0.0;
    const double result = net - entry_fee_share;
    if (notifier_) {
        notifier_->notify_exit(capitals(direction), setup_name(position.signal_snapshot), coin_, entry, exit_price,
                               q * exit_price, result, equity_);
    }

    ClosedTrade trade;
    trade.entry_time = static_cast<std::int64_t>(position.entry_time);
    // Both on the exchange's clock; an adopted position's entry (the account state's time) may
    // still postdate the last trade that stamps a close without a fill.
    trade.exit_time = static_cast<std::int64_t>(std::max(fill.timestamp, position.entry_time));
    trade.direction = direction;
    trade.entry_price = entry;
    trade.exit_price = exit_price;
    trade.size_btc = q;
    trade.notional = q * exit_price;
    trade.pnl = result;
    trade.fees = entry_fee_share + exit_fee;
    trade.exit_reason = exit_reason;
    trade.setup_pattern = position.signal_snapshot.pattern;
    trade.confidence = position.signal_snapshot.confidence;
    trade.coin = coin_;
    send_record(std::move(trade), "closed_trade");
}

void Engine::on_order_cancelled(const OrderEvent::OrderCancelled& cancel) {
    OrderTelemetry record;
    record.timestamp = static_cast<std::int64_t>(current_time_);
    record.coin = coin_;
    record.event = "cancelled";
    record.order_id = cancel.order_id;
    record.reason = std::string(to_text(cancel.reason));
    emit_order_telemetry(std::move(record));
}

void Engine::emit_order_telemetry(OrderTelemetry record) {
    std::string event = record.event;
    send_record(std::move(record), event);
}

void Engine::send_record(TelemetryRecord record, std::string_view event) {
    if (!telemetry_tx_) return;
    if (telemetry_tx_->try_send(std::move(record)) == platform::runtime::TrySendStatus::closed) {
        log::error(kDispatch, "telemetry channel closed: channel closed", {{"event", event}});
    }
}

}  // namespace brackwater
