/*
 * Books order events into equity, telemetry, notifications and closed trades. Events pass through
 * on_manager_event, whose handlers read the strategy's position before the strategy itself moves
 * on. Fees are first estimated at fee_rate_ where the charged fee is not known; a later fill
 * message for a settled order replaces the estimate through correct_entry or correct_exit. A trade
 * closed by a reply waits in held_trades_ for that message and is stored when it arrives, when the
 * wait ends or when the engine is destroyed.
 */
#include "core/engine/engine.hpp"

#include "core/engine/engine_log.hpp"
#include "platform/log/log.hpp"

#include <algorithm>
#include <cmath>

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

// The handlers come first because they take setup, side and entry price from the strategy's
// current state, which on_order_event may leave. The other way round, on_exit_filled could find no
// position to book.
void Engine::on_manager_event(const OrderEvent& event) {
    if (const auto* entry = std::get_if<OrderEvent::EntryFilled>(&event.value)) {
        on_entry_filled(*entry);
    } else if (const auto* exit = std::get_if<OrderEvent::ExitFilled>(&event.value)) {
        on_exit_filled(*exit);
    } else {
        // std::get throws for any other alternative, so a new kind of event needs its own branch
        // above.
        on_order_cancelled(std::get<OrderEvent::OrderCancelled>(event.value));
    }
    strategy_.on_order_event(event, steady_now());
}

void Engine::on_entry_filled(const OrderEvent::EntryFilled& fill) {
    OrderTelemetry record;
    record.timestamp = static_cast<std::int64_t>(current_time_);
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

    // An estimate: 0.1 at 50,000 with a rate of 0.0005 costs 2.5. correct_entry repeats this
    // formula to take the charge back, so the two must change together.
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

// Works from the Exiting state or, for a close that comes without one, from the Open position.
// Equity receives the gross result less the exit fee, since the entry fee was deducted on entry;
// the trade's pnl and the notification count both fees.
void Engine::on_exit_filled(const OrderEvent::ExitFilled& fill) {
    const PositionState& state = strategy_.state();
    const auto* exiting = state.get<PositionState::Exiting>();
    const auto* open = state.get<PositionState::Open>();

    OrderTelemetry record;
    record.timestamp = static_cast<std::int64_t>(current_time_);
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

    // The telemetry record has gone out by now; the rest needs a position, as without an entry
    // price there is no result to work out.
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
    // A long of 2 from 100 to 110 earns (110 - 100) * 2 = 20, and a short loses as much. At a fee
    // rate of 0.001 the long's exit fee is 0.22, which leaves a net of 19.78.
    const double gross = priced ? (p - entry) * q * sign : 0.0;
    const double exit_fee = priced ? fee_rate_ * q * exit_price : 0.0;
    const double net = gross - exit_fee;
    equity_ += net;
    log::info(kDispatch, "equity updated: exit P&L applied",
              {{"pnl", log::fixed(gross, 4)},
               {"exit_fee", log::fixed(exit_fee, 4)},
               {"net", log::fixed(net, 4)},
               {"equity", log::fixed(equity_, 4)}});

    // The entry's fee as the exchange charged it, once its fill message said, for this share.
    const double entry_fee_share = !priced                ? 0.0
                                   : position.entry_fee && position.size > 0.0
                                       ? *position.entry_fee * q / position.size
                                       : fee_rate_ * q * entry;
    // The entry fee is shared out by size: of a fee of 1.0 on a size of 2, closing 0.5 bears 0.25.
    // It lowers this trade's result but not equity_, which has already paid it.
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
    const SettledOrder* settled = order_manager_.settled_order(fill.order_id);
    // No filled size yet on an exit that is already settled means its fill message may still bring
    // the real price and fee, so the trade is held. The booked net and fee share are kept with it
    // for correct_exit to start from.
    if (settled && settled->role == SettledOrder::Role::Exit && settled->filled_size == 0.0) {
        held_trades_.push_back({fill.order_id, std::move(trade), net, entry_fee_share,
                                steady_now() + kFillMessageWaitUs});
        return;
    }
    send_record(std::move(trade), "closed_trade");
}

// Takes the fill message of an order that may already be settled. The manager compares it with
// what it settled and returns a correction or nothing, and nothing changes here without one. The
// strategy's on_order_event is not called, as that would report the same fill twice.
void Engine::on_settled_fill(const EngineEvent::Order& order) {
    double price = 0.0;
    double size = 0.0;
    std::uint64_t time = 0;
    if (const auto* entry = std::get_if<OrderEvent::EntryFilled>(&order.event.value)) {
        price = entry->fill_price, size = entry->fill_size, time = entry->timestamp;
    } else if (const auto* exit = std::get_if<OrderEvent::ExitFilled>(&order.event.value)) {
        price = exit->fill_price, size = exit->fill_size, time = exit->timestamp;
    }
    const auto correction = order_manager_.on_settled_fill(order.event.order_id(), price, size, order.fee, time);
    if (!correction) return;
    if (correction->settled.role == SettledOrder::Role::Entry) {
        correct_entry(*correction);
    } else {
        correct_exit(*correction);
    }
}

namespace {

// The price tolerance is relative, 0.00005 at 50,000, and the size tolerance absolute. The answer
// picks just the log level and wording; corrections are applied either way.
bool differs(const FillCorrection& fill) {
    return std::abs(fill.price - fill.settled.price) > 1e-9 * fill.settled.price ||
           std::abs(fill.size - fill.settled.size) > OrderManager::kFillTolerance;
}

}  // namespace

// Replaces the estimated entry fee by the charged one, or by a new estimate from the message's
// figures if it names none. With 2.5 booked and 2.0 charged, equity rises by 0.5. If the strategy
// no longer has the position, equity stays as booked.
void Engine::correct_entry(const FillCorrection& fill) {
    const double booked_fee = fee_rate_ * fill.settled.price * fill.settled.size;
    const double fee = fill.fee.value_or(fee_rate_ * fill.price * fill.size);
    if (!strategy_.correct_entry(fill.settled.order_id, fill.price, fill.size, fill.time, fee)) {
        log::info(kDispatch, "entry fill message came after its position closed — nothing to correct",
                  {{"order_id", fill.settled.order_id}, {"fill_price", fill.price}, {"fill_size", fill.size}});
        return;
    }
    equity_ += booked_fee - fee;
    log::write(differs(fill) ? log::Level::Warn : log::Level::Info, kDispatch,
               differs(fill) ? "entry fill message differs from its reply — position corrected"
                             : "entry fill message confirms its reply",
               {{"order_id", fill.settled.order_id},
                {"reply_price", fill.settled.price},
                {"reply_size", fill.settled.size},
                {"fill_price", fill.price},
                {"fill_size", fill.size},
                {"fee", log::fixed(fee, 4)}});
}

// Works out the held trade again from the message's figures and stores it. A trade that is no
// longer held has already been sent, so the message is just logged and equity stays as booked.
void Engine::correct_exit(const FillCorrection& fill) {
    const auto held = std::find_if(held_trades_.begin(), held_trades_.end(),
                                   [&](const HeldTrade& h) { return h.exit_order_id == fill.settled.order_id; });
    if (held == held_trades_.end()) {
        log::write(differs(fill) ? log::Level::Warn : log::Level::Info, kDispatch,
                   differs(fill) ? "exit fill message differs from its stored trade"
                                 : "exit fill message confirms its stored trade",
                   {{"order_id", fill.settled.order_id},
                    {"reply_price", fill.settled.price},
                    {"fill_price", fill.price},
                    {"fill_size", fill.size}});
        return;
    }
    ClosedTrade& trade = held->trade;
    const double sign = trade.direction == Direction::Short ? -1.0 : 1.0;
    const double gross = (fill.price - trade.entry_price) * fill.size * sign;
    const double exit_fee = fill.fee.value_or(fee_rate_ * fill.size * fill.price);
    const double net = gross - exit_fee;
    // Scales with the size: a share of 0.2 for 2 becomes 0.1 for 1. It has to be computed before
    // size_btc is overwritten below.
    const double entry_fee_share = held->entry_fee_share * fill.size / trade.size_btc;
    // The held net is already in equity_, so just the difference is added: going from 19.78 to
    // 19.50 takes off 0.28.
    equity_ += net - held->net;
    trade.exit_time = std::max(static_cast<std::int64_t>(fill.time), trade.entry_time);
    trade.exit_price = fill.price;
    trade.size_btc = fill.size;
    trade.notional = fill.size * fill.price;
    trade.pnl = net - entry_fee_share;
    trade.fees = entry_fee_share + exit_fee;
    log::write(differs(fill) ? log::Level::Warn : log::Level::Info, kDispatch,
               differs(fill) ? "exit fill message differs from its reply — trade corrected"
                             : "exit fill message confirms its reply",
               {{"order_id", fill.settled.order_id},
                {"reply_price", fill.settled.price},
                {"fill_price", fill.price},
                {"fill_size", fill.size},
                {"pnl", log::fixed(trade.pnl, 4)}});
    // trade refers to an element of held_trades_, so its content is moved out before erase
    // destroys it.
    ClosedTrade done = std::move(trade);
    held_trades_.erase(held);
    send_record(std::move(done), "closed_trade");
}

// Given a time, releases the trades whose wait has ended by then; given none, releases them all. A
// fill message that arrives afterwards can no longer change the trade.
void Engine::release_held_trades(std::optional<std::uint64_t> steady) {
    for (auto held = held_trades_.begin(); held != held_trades_.end();) {
        if (steady && *steady < held->release_at) {
            ++held;
            continue;
        }
        log::info(kDispatch, "exit fill message not in yet — trade stored as its reply gave it",
                  {{"order_id", held->exit_order_id}, {"exit_price", held->trade.exit_price}});
        send_record(std::move(held->trade), "closed_trade");
        held = held_trades_.erase(held);
    }
}

// Trades still waiting would be lost with held_trades_. Members are destroyed after this body has
// run, so telemetry_tx_ can still be used here.
Engine::~Engine() { release_held_trades(); }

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
    // Copied first, because send_record takes a view and the record's own string is moved away in
    // the same call.
    std::string event = record.event;
    send_record(std::move(record), event);
}

// Without a channel the record is dropped. A closed channel is logged, while other statuses pass
// unreported, so callers can't tell whether a record went out.
void Engine::send_record(TelemetryRecord record, std::string_view event) {
    if (!telemetry_tx_) return;
    if (telemetry_tx_->try_send(std::move(record)) == platform::runtime::TrySendStatus::closed) {
        log::error(kDispatch, "telemetry channel closed: channel closed", {{"event", event}});
    }
}

}  // namespace brackwater
