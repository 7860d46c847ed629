/*
 * Turns order intents, fill messages and exchange replies into queued outcome events.
 * handle_intent opens a pending entry or exit; after that the fill methods add up trades until the
 * target is reached, a settle, reject or resolve method ends the order on outside knowledge, or
 * check_timeouts ends it by elapsed time. The path that ends an order empties its slot as it
 * queues the event, so later calls that test the slot do nothing. Orders settled by a reply are
 * also kept in settled_, where later fill messages are compared with them. The caller drains
 * results through take_events and take_cancel_request.
 */
#include "core/orders/order_manager.hpp"

#include "platform/exchange/price_rounding.hpp"
#include "platform/log/log.hpp"

#include <algorithm>
#include <utility>

namespace brackwater {
namespace {

namespace log = platform::log;
constexpr std::string_view kTarget = "brackwater::orders::manager";

// For log fields only; completion tests use the unrounded doubles. Five decimals show differences
// down to the size of kFillTolerance.
std::string text5(double value) { return log::fixed(value, 5); }

}  // namespace

OrderManager::OrderManager(OrderManagerSettings settings)
    : coin_(std::move(settings.coin)),
      gateway_(std::move(settings.gateway)),
      entry_timeout_us_(settings.entry_timeout_us),
      asset_index_(settings.asset_index),
      size_decimals_(static_cast<unsigned>(settings.size_decimals)),
      max_price_decimals_(settings.max_price_decimals),
      account_address_(settings.account_address),
      clock_(std::move(settings.clock)) {}

// Truncates to whole microseconds, the unit of every wait constant in this class.
std::uint64_t OrderManager::steady_us() const {
    const auto since_start = clock_->steady_now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since_start).count());
}

double OrderManager::round_size(double size) const { return platform::exchange::round_size(size, size_decimals_); }

void OrderManager::handle_intent(const OrderIntent& intent, std::uint64_t now) {
    if (const auto* enter = std::get_if<OrderIntent::Enter>(&intent.value)) {
        // The test comes before an id is drawn, so an ignored intent uses up no order id and
        // leaves the running entry untouched.
        if (pending_entry_) {
            log::warn(kTarget, "ignoring Enter intent: already have pending entry");
            return;
        }
        const std::uint64_t order_id = next_order_id_++;
        log::info(kTarget, "submitting IOC entry order",
                  {{"order_id", order_id},
                   {"direction", display_name(enter->direction)},
                   {"price", enter->price},
                   {"size", enter->size},
                   {"pattern", stored_text(enter->signal_snapshot.pattern)},
                   {"confidence", stored_text(enter->signal_snapshot.confidence)}});
        exit_backoff_.reset();  // a new position
        PendingEntry entry;
        entry.order_id = order_id;
        entry.price = enter->price;
        // Fills are measured against the size rounded to the market's decimals, not the raw size
        // of the intent, which could ask for a fraction that no fill adds up to.
        entry.target_size = round_size(enter->size);
        entry.submitted_at = now;
        entry.direction = enter->direction;
        entry.signal_snapshot = enter->signal_snapshot;
        pending_entry_ = entry;
        return;
    }
    const auto& exit = std::get<OrderIntent::Exit>(intent.value);
    // An exit takes precedence over an entry still in flight. The entry's cancellation is queued
    // first, so the engine meets it before any event of the exit.
    if (pending_entry_) {
        const std::uint64_t cancelled = pending_entry_->order_id;
        pending_entry_.reset();
        log::info(kTarget, "cancelling pending entry for exit", {{"order_id", cancelled}});
        events_.push_back(OrderEvent::OrderCancelled{cancelled, CancelReason::SignalInvalidated});
    }
    const std::uint64_t order_id = next_order_id_++;
    const double target = round_size(exit.size_btc);
    log::info(kTarget, "submitting IOC market exit",
              {{"order_id", order_id}, {"reason", to_text(exit.reason)}, {"target", target}});
    PendingExit pending;
    pending.order_id = order_id;
    pending.target_size = target;
    pending.submitted_at = now;
    // The exit is only recorded here, with sent still false. Until mark_exit_accepted sets that
    // flag, the grace rule in check_timeouts leaves it alone.
    pending_exit_ = pending;
}

void OrderManager::on_entry_fill(double price, double size, std::uint64_t time, std::uint64_t now) {
    if (!pending_entry_) {
        log::warn(kTarget, "ignoring orphan entry fill — no pending entry to match",
                  {{"fill_price", price}, {"fill_size", size}});
        return;
    }
    PendingEntry& entry = *pending_entry_;
    // Adding up price times size gives the average at the end. With a target of 0.003, fills of
    // 0.001 at 60000 and 0.002 at 60030 add up to 180.06, and 180.06 / 0.003 = 60020.
    entry.filled_notional += price * size;
    entry.filled_size += size;
    // Each fill replaces the state, so the grace period restarts from the latest one. It is
    // measured from `now`; `time` only stamps the outcome.
    entry.state = PendingState{PendingState::Stage::PartiallyFilled, now, time};
    log::info(kTarget, "partial entry fill accumulated",
              {{"order_id", entry.order_id},
               {"fill_price", price},
               {"fill_size", size},
               {"total_filled", text5(entry.filled_size)},
               {"target", text5(entry.target_size)}});
    // The tolerance absorbs floating-point error in the sum: for a target of 0.003, a total of
    // 0.002995 already counts as full.
    if (entry.filled_size < entry.target_size - kFillTolerance) return;
    // The copy comes first because `entry` refers into pending_entry_ and is gone after the reset.
    const PendingEntry done = *pending_entry_;
    pending_entry_.reset();
    const double average = done.filled_notional / done.filled_size;
    log::info(kTarget, "entry fully filled",
              {{"order_id", done.order_id},
               {"vwap_price", log::fixed(average, 2)},
               {"total_size", text5(done.filled_size)}});
    events_.push_back(OrderEvent::EntryFilled{done.order_id, average, done.filled_size, time, done.direction});
}

// Works as on_entry_fill does, with the same tolerance and average. It leaves exit_backoff_ alone;
// settle_exit and mark_exit_accepted reset that.
void OrderManager::on_exit_fill(double price, double size, std::uint64_t time, std::uint64_t now) {
    if (!pending_exit_) {
        log::warn(kTarget, "ignoring orphan exit fill — no pending exit to match",
                  {{"fill_price", price}, {"fill_size", size}});
        return;
    }
    PendingExit& exit = *pending_exit_;
    exit.filled_notional += price * size;
    exit.filled_size += size;
    exit.state = PendingState{PendingState::Stage::PartiallyFilled, now, time};
    log::info(kTarget, "partial exit fill accumulated",
              {{"order_id", exit.order_id},
               {"fill_price", price},
               {"fill_size", size},
               {"total_filled", text5(exit.filled_size)},
               {"target", text5(exit.target_size)}});
    if (exit.filled_size < exit.target_size - kFillTolerance) return;
    const PendingExit done = *pending_exit_;
    pending_exit_.reset();
    const double average = done.filled_notional / done.filled_size;
    log::info(kTarget, "exit fully filled",
              {{"order_id", done.order_id},
               {"vwap_price", log::fixed(average, 2)},
               {"total_size", text5(done.filled_size)}});
    events_.push_back(OrderEvent::ExitFilled{done.order_id, average, done.filled_size, time});
}

// Ends the entry with whatever has been filled. Any filled amount is a real position, so 0.004 of
// a target of 0.010 is reported as an entry of 0.004; only an entry without fills becomes a
// cancellation. Callers must test pending_entry_ first, as it is dereferenced at once.
void OrderManager::finalize_entry() {
    const PendingEntry entry = *pending_entry_;
    pending_entry_.reset();
    if (entry.filled_size > 0.0) {
        const double average = entry.filled_notional / entry.filled_size;
        log::info(kTarget, "entry timed out with partial fills, finalizing as filled",
                  {{"order_id", entry.order_id},
                   {"vwap_price", log::fixed(average, 2)},
                   {"filled_size", text5(entry.filled_size)},
                   {"target_size", text5(entry.target_size)}});
        events_.push_back(OrderEvent::EntryFilled{entry.order_id, average, entry.filled_size,
                                                  entry.state.last_fill_time, entry.direction});
        return;
    }
    events_.push_back(OrderEvent::OrderCancelled{entry.order_id, CancelReason::EntryTimeout});
}

void OrderManager::on_ioc_cancelled(std::uint64_t now) {
    // A repeated notice does not restart the wait. If check_timeouts has already requested a
    // cancel, ioc_cancelled_at stays empty and the longer unconfirmed-cancel rule goes on
    // applying.
    if (!pending_entry_ || pending_entry_->cancel_requested) return;
    log::info(kTarget, "IOC cancelled by exchange, waiting for racing fills before finalizing",
              {{"order_id", pending_entry_->order_id}, {"filled_size", text5(pending_entry_->filled_size)}});
    // The entry stays pending so that fills still on their way can match it. The flag and the time
    // together select the first branch of check_timeouts.
    pending_entry_->cancel_requested = true;
    pending_entry_->ioc_cancelled_at = now;
}

void OrderManager::on_entry_cancel_confirmed() {
    if (!pending_entry_) return;
    log::info(kTarget, "entry cancel confirmed by exchange",
              {{"order_id", pending_entry_->order_id}, {"filled_size", text5(pending_entry_->filled_size)}});
    finalize_entry();
}

// Frees the exit slot without touching the back-off, so a new exit intent can be recorded at once
// but is still due only when exit_due says so.
void OrderManager::clear_rejected_exit() {
    if (!pending_exit_) return;
    const std::uint64_t order_id = pending_exit_->order_id;
    pending_exit_.reset();
    log::warn(kTarget, "clearing rejected exit order for recovery", {{"order_id", order_id}});
    events_.push_back(OrderEvent::OrderCancelled{order_id, CancelReason::ExchangeReject});
}

void OrderManager::force_ghost_exit(std::uint64_t time) {
    if (!pending_exit_) return;
    const PendingExit exit = *pending_exit_;
    pending_exit_.reset();
    log::warn(kTarget, "ghost position detected — no exchange position exists, forcing NoPosition",
              {{"order_id", exit.order_id}, {"fallback_price", 0.0}});
    // With no position there is no trade to take a price from, so the event carries 0.0 and the
    // full target size. Code that handles ExitFilled must expect that price here and from
    // resolve_exit_ghost.
    events_.push_back(OrderEvent::ExitFilled{exit.order_id, 0.0, exit.target_size, time});
}

void OrderManager::check_timeouts(std::uint64_t now) {
    // At most one branch runs per call, and their order matters: a cancel already under way is
    // judged before the partial-fill grace period and the entry timeout, so neither of those can
    // act on it again. finalize_entry empties pending_entry_, so `entry` must not be used after
    // it.
    if (pending_entry_) {
        PendingEntry& entry = *pending_entry_;
        const std::uint64_t elapsed = elapsed_since(entry.submitted_at, now);
        if (entry.cancel_requested && entry.ioc_cancelled_at) {
            const std::uint64_t since_cancel = elapsed_since(*entry.ioc_cancelled_at, now);
            // An entry cancelled by the exchange at 5,000,000 is finished by the first check at
            // 8,000,000 or later, with the fills that arrived in between.
            if (since_cancel >= kIocCancelSafetyNetUs) {
                log::info(kTarget, "IOC cancel safety net expired, finalizing",
                          {{"order_id", entry.order_id},
                           {"filled_size", text5(entry.filled_size)},
                           {"since_cancel_ms", since_cancel / 1000}});
                finalize_entry();
            }
        } else if (entry.cancel_requested) {
            // The time runs from submission, not from the cancel request: with the default timeout
            // of 30 s this applies from 40 s on. Without fills the entry stays pending here and
            // waits for a confirmation or another outcome method.
            if (elapsed >= entry_timeout_us_ + kCancelUnconfirmedUs && entry.filled_size > 0.0) {
                log::warn(kTarget, "entry cancel not confirmed after 10s, force-clearing with partial fills",
                          {{"order_id", entry.order_id}});
                finalize_entry();
            }
        } else if (entry.state.partially_filled() && entry.filled_size > 0.0 &&
                   elapsed_since(entry.state.last_fill_at, now) >= kPartialGraceUs) {
            // Reached once 2 s have passed since the latest fill, even well before the entry
            // timeout. A fill at 29 s does not hold back a timeout of 30 s, because its grace
            // period is not over then and the next branch is taken.
            log::info(kTarget, "IOC partial fill grace period expired, finalizing",
                      {{"order_id", entry.order_id},
                       {"filled", text5(entry.filled_size)},
                       {"target", text5(entry.target_size)},
                       {"grace_elapsed_ms", elapsed_since(entry.state.last_fill_at, now) / 1000}});
            finalize_entry();
        } else if (elapsed >= entry_timeout_us_) {
            log::info(kTarget, "entry order timed out, submitting cancel",
                      {{"order_id", entry.order_id},
                       {"total_elapsed", elapsed},
                       {"pattern", stored_text(entry.signal_snapshot.pattern)}});
            // Only an entry that was sent needs a cancel at the exchange. The client order id is
            // derived from the local order id, so the request works even when no reply named an
            // exchange id. The entry stays pending, and cancel_requested keeps the next check from
            // asking again. An unsent entry is finished at once.
            if (entry.sent) {
                cancel_request_ = ClientOrderId::from_order_id(entry.order_id);
                entry.cancel_requested = true;
            } else {
                finalize_entry();
            }
        }
    }
    // Judged independently of the entry. An exit that is unsent or has no fills does not expire
    // here; it needs one of the outcome methods. The event carries the size actually filled, not
    // the target.
    if (pending_exit_ && pending_exit_->sent && pending_exit_->state.partially_filled() &&
        pending_exit_->filled_size > 0.0 &&
        elapsed_since(pending_exit_->state.last_fill_at, now) >= kExitGraceUs) {
        const PendingExit exit = *pending_exit_;
        pending_exit_.reset();
        log::info(kTarget, "exit IOC grace period expired, finalizing with partial fill",
                  {{"order_id", exit.order_id},
                   {"filled", text5(exit.filled_size)},
                   {"target", text5(exit.target_size)}});
        events_.push_back(OrderEvent::ExitFilled{exit.order_id, exit.filled_notional / exit.filled_size,
                                                 exit.filled_size, exit.state.last_fill_time});
    }
}

// Leaves submitted_at alone, so the entry timeout still counts from the intent, unlike
// mark_exit_accepted, which moves it.
void OrderManager::mark_entry_sent(std::optional<std::uint64_t> oid, std::uint64_t time) {
    if (!pending_entry_) return;
    pending_entry_->sent = true;
    pending_entry_->exchange_oid = oid;
    pending_entry_->sent_time = time;
}

void OrderManager::remember(SettledOrder::Role role, std::uint64_t order_id, std::uint64_t oid, double price,
                            double size) {
    if (oid == 0) return;  // no fill message could be matched to it
    // Dropping the oldest at 16 bounds the memory; a fill for a dropped order is no longer found
    // by settled().
    if (settled_.size() == kSettledKept) settled_.pop_front();
    SettledOrder order;
    order.role = role;
    order.order_id = order_id;
    order.oid = oid;
    order.price = price;
    order.size = size;
    settled_.push_back(order);
}

// The reply's size and price are taken as the whole result and not added to the fills counted so
// far. An order filled for less than its target ends here too, with the smaller size.
void OrderManager::settle_entry(std::uint64_t oid, double price, double size, std::uint64_t time) {
    if (!pending_entry_) return;
    const PendingEntry entry = *pending_entry_;
    pending_entry_.reset();
    log::info(kTarget, "entry filled by the exchange's reply",
              {{"order_id", entry.order_id},
               {"oid", oid},
               {"avg_price", price},
               {"total_size", text5(size)},
               {"target", text5(entry.target_size)}});
    remember(SettledOrder::Role::Entry, entry.order_id, oid, price, size);
    events_.push_back(OrderEvent::EntryFilled{entry.order_id, price, size, time, entry.direction});
}

void OrderManager::settle_exit(std::uint64_t oid, double price, double size, std::uint64_t time) {
    if (!pending_exit_) return;
    const PendingExit exit = *pending_exit_;
    pending_exit_.reset();
    // A filled exit ends the run of failures, so the next failing exit starts from the first wait.
    exit_backoff_.reset();
    log::info(kTarget, "exit filled by the exchange's reply",
              {{"order_id", exit.order_id},
               {"oid", oid},
               {"avg_price", price},
               {"total_size", text5(size)},
               {"target", text5(exit.target_size)}});
    remember(SettledOrder::Role::Exit, exit.order_id, oid, price, size);
    events_.push_back(OrderEvent::ExitFilled{exit.order_id, price, size, time});
}

// The pointer leads into settled_ and is valid only until remember drops that order, so it should
// not be kept across later settlements.
const SettledOrder* OrderManager::settled(std::uint64_t oid) const {
    for (const SettledOrder& order : settled_) {
        if (order.oid == oid) return &order;
    }
    return nullptr;
}

const SettledOrder* OrderManager::settled_order(std::uint64_t order_id) const {
    for (const SettledOrder& order : settled_) {
        if (order.order_id == order_id) return &order;
    }
    return nullptr;
}

std::optional<FillCorrection> OrderManager::on_settled_fill(std::uint64_t oid, double price, double size,
                                                            std::optional<double> fee, std::uint64_t time) {
    auto found = std::find_if(settled_.begin(), settled_.end(), [&](const SettledOrder& o) { return o.oid == oid; });
    if (found == settled_.end()) return std::nullopt;
    SettledOrder& order = *found;
    // A filled size of zero marks the first message, so this test must come before the addition
    // below.
    if (order.filled_size == 0.0) order.first_fill_time = time;
    order.filled_size += size;
    order.filled_notional += price * size;
    order.fee += fee.value_or(0.0);
    // One message without a fee makes the total unknown for good, since a partial sum would pass
    // for the full fee.
    order.fee_known = order.fee_known && fee.has_value();
    log::info(kTarget, "fill matched to an order already settled",
              {{"order_id", order.order_id},
               {"oid", oid},
               {"fill_price", price},
               {"fill_size", size},
               {"total_filled", text5(order.filled_size)},
               {"settled_size", text5(order.size)}});
    // For an order settled at 0.3, a fill of 0.1 at 100 gives nothing yet; a further 0.2 at 103
    // covers it and yields a price of 30.6 / 0.3 = 102. The order is not removed, so a later fill
    // yields a new correction over the running totals.
    if (order.filled_size < order.size - kFillTolerance) return std::nullopt;
    FillCorrection correction;
    correction.settled = order;
    correction.price = order.filled_notional / order.filled_size;
    correction.size = order.filled_size;
    if (order.fee_known) correction.fee = order.fee;
    correction.time = order.first_fill_time;
    return correction;
}

void OrderManager::reject_entry() {
    if (!pending_entry_) return;
    const std::uint64_t order_id = pending_entry_->order_id;
    pending_entry_.reset();
    events_.push_back(OrderEvent::OrderCancelled{order_id, CancelReason::ExchangeReject});
}

// Ends an entry whose fate was found out by other means. A silent fill counts as a full outcome;
// without one the entry is reported as timed out.
void OrderManager::resolve_entry(std::optional<OrderEvent::EntryFilled> silent_fill) {
    if (!pending_entry_) return;
    const PendingEntry entry = *pending_entry_;
    const std::uint64_t order_id = entry.order_id;
    pending_entry_.reset();
    if (silent_fill) {
        // The caller's order id is overwritten, so the event always names the pending entry.
        silent_fill->order_id = order_id;
        // Without an exchange id, later fill messages could not be matched to this order, so it is
        // not remembered.
        if (entry.exchange_oid) {
            remember(SettledOrder::Role::Entry, order_id, *entry.exchange_oid, silent_fill->fill_price,
                     silent_fill->fill_size);
        }
        events_.push_back(*silent_fill);
    } else {
        events_.push_back(OrderEvent::OrderCancelled{order_id, CancelReason::EntryTimeout});
    }
}

// The exit stays pending, because its fills are still to come; sent now lets check_timeouts apply
// the grace period to them.
void OrderManager::mark_exit_accepted(std::uint64_t now) {
    if (!pending_exit_) return;
    pending_exit_->sent = true;
    pending_exit_->submitted_at = now;
    exit_backoff_.reset();
}

std::uint64_t OrderManager::note_exit_failure(std::optional<std::chrono::milliseconds> retry_after) {
    // Reads the same clock as exit_due and exit_due_in, so the resume time it sets can be compared
    // with theirs.
    return exit_backoff_.on_failure(steady_us(), retry_after);
}

void OrderManager::resolve_exit_ghost(std::uint64_t time) {
    if (!pending_exit_) return;
    const PendingExit exit = *pending_exit_;
    pending_exit_.reset();
    events_.push_back(OrderEvent::ExitFilled{exit.order_id, 0.0, exit.target_size, time});
}

// Queues the same event as clear_rejected_exit, without a log line, and also leaves the back-off
// running.
void OrderManager::resolve_exit_unfilled() {
    if (!pending_exit_) return;
    const std::uint64_t order_id = pending_exit_->order_id;
    pending_exit_.reset();
    events_.push_back(OrderEvent::OrderCancelled{order_id, CancelReason::ExchangeReject});
}

// The exchange empties the slot, so each request is handed out once. There is room for one: a
// newer request replaces one not yet taken.
std::optional<ClientOrderId> OrderManager::take_cancel_request() { return std::exchange(cancel_request_, std::nullopt); }

// Hands over the events in the order they were queued and leaves the queue empty, so none is
// applied twice.
std::vector<OrderEvent> OrderManager::take_events() { return std::exchange(events_, {}); }

}  // namespace brackwater
