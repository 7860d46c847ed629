/*
 * Moves a single position through NoPosition, Entering, Open and Exiting, and queues an intent for
 * each order it wants sent. evaluate_entry leads to Entering, an entry fill opens the position,
 * on_trade starts an exit through begin_exit, and exit fills close or shrink it. Cancels and
 * timeouts step back: Entering to NoPosition, Exiting to Open. adopt_position and reconcile can
 * install a position without a fill. The position lives inside state_, so a pointer from
 * state_.get is dead once state_ is assigned; code that carries a position over takes it out
 * first.
 */
#include "core/strategy/strategy.hpp"

#include "core/strategy/stops.hpp"
#include "platform/log/log.hpp"
#include "platform/text/float_text.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace brackwater {
namespace {

constexpr std::string_view kLogTarget = "brackwater::strategy::strategy";

// Clamps to 0 when now is behind since. A plain unsigned subtraction would wrap to a huge value
// and end every cooldown and timeout at once.
std::uint64_t elapsed(std::uint64_t now, std::uint64_t since) { return now > since ? now - since : 0; }

// Blocks only trades against a structural trend; any other filter value lets both directions
// through.
bool refused_by_trend(Direction direction, TrendFilter trend) {
    return (trend == TrendFilter::StructuralUp && direction == Direction::Short) ||
           (trend == TrendFilter::StructuralDown && direction == Direction::Long);
}

// Sizes the entry so that margin plus the taker entry fee fit the usable equity. With equity 1000,
// fraction 0.98, leverage 1 and fee rate 0.000432, usable is 979.5 and notional is 979.5 /
// 1.000432, about 979.08: that much margin plus a fee of about 0.42.
PositionParams size_entry(const StrategyConfig& config, double equity, double price, double stop) {
    PositionParams p;
    // Floored at 0 so that tiny equity gives no negative notional: 0.4 * 0.98 - 0.5 is below zero.
    const double usable = std::max(equity * config.equity_fraction - 0.5, 0.0);
    p.notional = usable / (1.0 / config.leverage + config.taker_fee_rate);
    p.size_btc = p.notional / price;
    p.leverage_used = p.notional / equity;
    p.stop_distance_bps = std::abs(price - stop) / price * 10'000.0;
    p.entry_fee = config.taker_fee_rate * p.notional;
    // Both exit fees are estimated on the entry notional, as if the exit filled at the entry
    // price.
    p.exit_fee_taker = p.entry_fee;
    p.exit_fee_maker = config.maker_fee_rate * p.notional;
    p.stop_loss_amount = p.stop_distance_bps * p.notional / 10'000.0;
    p.total_loss_on_stop = p.entry_fee + p.stop_loss_amount + p.exit_fee_taker;
    // Price move that pays for a taker entry and a taker exit: 2 * 0.000432 is 8.64 bps. A zero
    // notional makes this 0 / 0, NaN, but evaluate_entry turns such an entry down before the
    // params are stored.
    p.breakeven_bps = 2.0 * p.entry_fee / p.notional * 10'000.0;
    return p;
}

// Integer division drops the fraction: 60,999,999 microseconds logs as 60.
std::uint64_t whole_seconds(std::uint64_t micros) { return micros / 1'000'000; }

}  // namespace

Strategy::Strategy(const StrategyConfig& config) : config_(config) {}

// Swapping in an empty vector hands each intent out once; a second call straight after returns
// nothing.
std::vector<OrderIntent> Strategy::take_intents() { return std::exchange(intents_, {}); }

// Runs the cheap refusals first, then prices, sizes and queues one entry. Each early return leaves
// state_ and the queue untouched, so a later call can try again with fresh inputs.
void Strategy::evaluate_entry(const EntryContext& ctx) {
    const SetupSignal& signal = ctx.signal;
    // Kept ahead of the state check so the age of the signal is tracked while a position is held
    // too. signal_since_ stays empty until the first direction other than Flat.
    if (signal.direction != last_signal_direction_) {
        last_signal_direction_ = signal.direction;
        signal_since_ = ctx.now;
    }
    if (!state_.is<PositionState::NoPosition>()) return;
    if (!signal.setup) return;
    const Setup& setup = *signal.setup;
    const Direction direction = setup.direction;

    if (refused_by_trend(direction, signal.trend_filter)) return;
    // The signal must have kept its direction for the whole period; any flip restarts the clock
    // above.
    if (!signal_since_ || elapsed(ctx.now, *signal_since_) < config_.min_signal_persistence_us) return;
    // The magnitude counts, so a fast move in the trade's favour blocks the entry as well.
    if (std::abs(ctx.velocity_bps) > config_.max_entry_velocity_bps) return;
    // Two waits after a close: the shorter one holds for both directions, the longer one only for
    // the opposite one. With the defaults, after a long closes at 0 s a new long may enter from 30
    // s and a short from 120 s.
    if (last_exit_at_) {
        const std::uint64_t since_exit = elapsed(ctx.now, *last_exit_at_);
        if (since_exit < config_.reentry_cooldown_us) return;
        if (last_exit_direction_ && *last_exit_direction_ != direction &&
            since_exit < config_.reversal_cooldown_us) {
            return;
        }
    }

    const double price = ctx.last_price;
    const double stop = compute_stop(config_, price, direction, ctx.sweep, signal.trend_filter);
    const PositionParams params = size_entry(config_, ctx.equity, price, stop);
    if (params.notional < kMinNotional) {
        platform::log::warn(kLogTarget, "entry rejected: notional below exchange minimum",
                            {{"notional", platform::log::fixed(params.notional, 2)},
                             {"equity", platform::log::fixed(ctx.equity, 2)},
                             {"size_btc", platform::log::fixed(params.size_btc, 6)},
                             {"min", kMinNotional}});
        return;
    }

    // Before the first best bid and offer both quotes are 0: an order there would be at price 0.
    const double quote = direction == Direction::Long ? ctx.spread.ask : ctx.spread.bid;
    // Written as a negated comparison so that a NaN quote is refused along with zero.
    if (!(quote > 0.0)) return;

    const SignalSnapshot snapshot{direction, setup.pattern, setup.confidence};
    // Size uses the last trade price while the order carries the quote, so the filled notional can
    // differ from params.notional. on_entry_filled works it out again from the fill.
    const double size = params.notional / price;
    intents_.push_back(OrderIntent::Enter{direction, quote, size, stop, params, snapshot, OrderType::MarketIoc});
    // Entering blocks further entries until a fill, a cancel or the timeout; the stop is stored
    // here because the fill does not bring one.
    state_ = PositionState::Entering{params, quote, size, stop, ctx.now, snapshot, direction};
}

// Tests the stop before the take profit and starts at most one exit per trade. Outside Open the
// price is ignored.
void Strategy::on_trade(double price, std::uint64_t now) {
    auto* open = state_.get<PositionState::Open>();
    if (open == nullptr) return;
    Position& position = open->position;

    // Must come before the stop test, so that the test uses the stop as it stands after this
    // price.
    update_trailing_stop(config_.trailing, price, position);

    // The sign makes a gain positive for both sides: a short from 100 with the price at 99 gives
    // (99 - 100) * -1 / 100 * 10,000 = 100 bps.
    const double s = position.direction == Direction::Short ? -1.0 : 1.0;
    const double favorable_bps = (price - position.entry_price) * s / position.entry_price * 10'000.0;

    // A touch is enough: a price equal to the stop triggers it.
    const bool stopped = position.direction == Direction::Short ? price >= position.current_stop
                                                                : price <= position.current_stop;
    if (stopped) {
        if (position.trailing_active) begin_exit(ExitReason::TrailingStopHit{favorable_bps}, now);
        else begin_exit(ExitReason::StopLoss{}, now);
        return;
    }
    // With the default 3200 bps a long from 100 takes profit at 132.
    if (favorable_bps >= config_.tp_bps) begin_exit(ExitReason::TakeProfit{favorable_bps}, now);
}

// Does nothing unless Open, so a repeated call while an exit is pending cannot queue a second
// order.
void Strategy::begin_exit(const ExitReason& reason, std::uint64_t now) {
    auto* open = state_.get<PositionState::Open>();
    if (open == nullptr) return;
    // Copied out because assigning state_ below destroys the Open record that `open` points to.
    Position position = open->position;
    intents_.push_back(OrderIntent::Exit{reason, ExitMethod::Aggressive, position.size});
    // These are read before the move below, so Exiting never takes values from a moved-from
    // position.
    const double size = position.size;
    const double entry_price = position.entry_price;
    const Direction direction = position.direction;
    state_ = PositionState::Exiting{reason, std::move(position), size, entry_price, now, direction};
}

void Strategy::check_timeouts(std::uint64_t now) {
    // A forgotten entry would otherwise block evaluate_entry and keep reconcile answering Busy.
    // Once in NoPosition, reconcile can adopt whatever the account really holds.
    if (const auto* entering = state_.get<PositionState::Entering>()) {
        const std::uint64_t waited = elapsed(now, entering->started_at);
        if (waited < kStuckTimeoutUs) return;
        platform::log::error(kLogTarget, "strategy stuck in Entering for >60s, force-resetting to NoPosition",
                             {{"elapsed_secs", whole_seconds(waited)}});
        state_ = PositionState::NoPosition{};
        return;
    }
    // Back in Open, the next trade that meets an exit condition queues a new exit. started_at is
    // the time of the first exit order, since a re-sent remainder does not renew it.
    if (const auto* exiting = state_.get<PositionState::Exiting>()) {
        const std::uint64_t waited = elapsed(now, exiting->started_at);
        if (waited < kStuckTimeoutUs) return;
        platform::log::error(kLogTarget, "strategy stuck in Exiting for >60s, reverting to Open",
                             {{"elapsed_secs", whole_seconds(waited)}, {"pending.reason", to_text(exiting->reason)}});
        Position kept = exiting->position;
        state_ = PositionState::Open{std::move(kept)};
    }
}

void Strategy::on_order_event(const OrderEvent& event, std::uint64_t now) {
    // A local struct of a member function may call the private handlers. std::visit needs an
    // overload for every alternative, so a new event kind without one fails to compile. Only exit
    // fills need now, which starts the cooldowns; an entry is stamped with the fill's own time.
    struct Visitor {
        Strategy& self;
        std::uint64_t now;
        void operator()(const OrderEvent::EntryFilled& fill) const { self.on_entry_filled(fill); }
        void operator()(const OrderEvent::ExitFilled& fill) const { self.on_exit_filled(fill, now); }
        void operator()(const OrderEvent::OrderCancelled&) const { self.on_order_cancelled(); }
    };
    std::visit(Visitor{*this, now}, event.value);
}

// The first fill turns the pending decision into a position; later fills of the same order find
// the state Open and are added to it.
void Strategy::on_entry_filled(const OrderEvent::EntryFilled& fill) {
    if (state_.is<PositionState::NoPosition>()) {
        platform::log::error(kLogTarget, "BUG: entry fill received while NoPosition — ignoring",
                             {{"fill_price", fill.fill_price},
                              {"fill_size", fill.fill_size},
                              {"direction", display_name(fill.direction)}});
        return;
    }
    if (const auto* entering = state_.get<PositionState::Entering>()) {
        // Built completely before state_ is assigned, because `entering` points into the old
        // state. Price and size come from the fill, while the stop stays where the decision put
        // it, whatever the slippage.
        Position position;
        position.params = entering->params;
        position.entry_price = fill.fill_price;
        position.size = fill.fill_size;
        position.notional = fill.fill_price * fill.fill_size;
        position.entry_time = fill.timestamp;
        // The best price seen starts at the entry, so the trail measures only moves made since the
        // fill.
        position.hwm = fill.fill_price;
        position.current_stop = entering->stop_price;
        position.initial_stop = entering->stop_price;
        position.signal_snapshot = entering->signal_snapshot;
        position.direction = entering->direction;
        position.entry_order_id = fill.order_id;
        state_ = PositionState::Open{std::move(position)};
        return;
    }
    if (auto* open = state_.get<PositionState::Open>()) {
        Position& position = open->position;
        const double old_size = position.size;
        const double new_size = old_size + fill.fill_size;
        // Notional is the running cost, which makes the entry price a weighted average: 1 at 100
        // plus 1 at 110 gives 210 / 2 = 105. Stops and params stay those of the first fill.
        position.notional += fill.fill_price * fill.fill_size;
        position.entry_price = position.notional / new_size;
        position.size = new_size;
        platform::log::info(kLogTarget, "late entry fill accumulated into open position (VWAP entry recalculated)",
                            {{"old_size", platform::log::fixed(old_size, 5)},
                             {"new_size", platform::log::fixed(new_size, 5)},
                             {"entry_price", platform::log::fixed(position.entry_price, 1)},
                             {"fill_size", fill.fill_size},
                             {"fill_price", fill.fill_price}});
    }
    // Exiting: a late entry fill is left to the next reconciliation.
}

void Strategy::on_exit_filled(const OrderEvent::ExitFilled& fill, std::uint64_t now) {
    if (auto* exiting = state_.get<PositionState::Exiting>()) {
        Position& position = exiting->position;
        const double original = position.size;
        const double remaining = original - fill.fill_size;
        // Remainders within the tolerance count as closed, and so does an overfill, where
        // remaining is negative: 0.5 held and 0.499995 filled leaves 0.000005, which closes.
        if (!(remaining > kFillTolerance)) {
            platform::log::info(kLogTarget, "exit fully filled — position closed",
                                {{"fill_size", fill.fill_size}, {"fill_price", fill.fill_price}});
            close_position(position, now);
            return;
        }
        position.size = remaining;
        position.notional = remaining * position.entry_price;
        // A stop has to get out, so its remainder goes out again at once. Any other reason returns
        // to Open, where on_trade decides afresh.
        const bool resend = exiting->reason.is_stop();
        platform::log::info(kLogTarget,
                            resend ? "partial exit fill — re-emitting exit immediately remaining"
                                   : "partial exit fill — reverting to Open remaining",
                            {{"fill_size", fill.fill_size},
                             {"fill_price", fill.fill_price},
                             {"remaining", platform::log::fixed(remaining, 5)},
                             {"original", platform::log::fixed(original, 5)},
                             {"reason", to_text(exiting->reason)}});
        if (resend) {
            // The state stays Exiting, and size_btc follows the remainder so that it matches the
            // order now queued.
            intents_.push_back(OrderIntent::Exit{exiting->reason, ExitMethod::Aggressive, remaining});
            exiting->size_btc = remaining;
        } else {
            // Moved to a local first, since `position` is part of the state being replaced.
            Position kept = std::move(position);
            state_ = PositionState::Open{std::move(kept)};
        }
        return;
    }
    // An exit fill can arrive in Open, for instance after check_timeouts has reverted a slow exit.
    // It shrinks or closes the position just the same, and a close starts the cooldowns.
    if (auto* open = state_.get<PositionState::Open>()) {
        Position& position = open->position;
        const double remaining = position.size - fill.fill_size;
        if (!(remaining > kFillTolerance)) {
            platform::log::info(kLogTarget, "bracket exit filled — position closed",
                                {{"fill_size", fill.fill_size}, {"fill_price", fill.fill_price}});
            close_position(position, now);
            return;
        }
        position.size = remaining;
        position.notional = position.entry_price * remaining;
        std::string message = "partial resting exit fill — ";
        message += platform::text::display_float(remaining);
        message += " remaining, staying Open";
        platform::log::info(kLogTarget, message,
                            {{"fill_size", fill.fill_size},
                             {"fill_price", fill.fill_price},
                             {"remaining", platform::log::fixed(remaining, 5)}});
        return;
    }
    // NoPosition or Entering: an exit fill we did not expect drops any pending decision.
    state_ = PositionState::NoPosition{};
}

bool Strategy::correct_entry(std::uint64_t entry_order_id, double price, double size, std::uint64_t time,
                             double fee) {
    auto* open = state_.get<PositionState::Open>();
    auto* exiting = state_.get<PositionState::Exiting>();
    // The entry can be corrected while its exit is in flight, so the position is looked up in
    // either state.
    Position* position = open ? &open->position : exiting ? &exiting->position : nullptr;
    if (!position || position->entry_order_id != entry_order_id) return false;
    position->entry_time = time;
    position->entry_fee = fee;
    position->entry_price = price;
    // Exiting holds its own copy of the entry price, which must change with the position's. Its
    // size is left alone because partial exits may already have reduced it.
    if (exiting) {
        exiting->entry_price = price;
    } else {
        position->size = size;
    }
    position->notional = position->entry_price * position->size;
    return true;
}

// A cancelled entry starts no cooldown and keeps the signal's age, so the next evaluation may
// enter again. A cancelled exit keeps the position. In the other two states nothing changes.
void Strategy::on_order_cancelled() {
    if (state_.is<PositionState::Entering>()) {
        state_ = PositionState::NoPosition{};
        return;
    }
    if (auto* exiting = state_.get<PositionState::Exiting>()) {
        platform::log::warn(kLogTarget, "exit cancelled/rejected, reverting Exiting → Open",
                            {{"pending.reason", to_text(exiting->reason)},
                             {"size_btc", platform::log::fixed(exiting->size_btc, 5)}});
        Position kept = std::move(exiting->position);
        state_ = PositionState::Open{std::move(kept)};
    }
}

void Strategy::close_position(const Position& position, std::uint64_t now) {
    last_exit_at_ = now;
    // The direction must be read before state_ is assigned: callers pass a reference to the
    // position inside state_, which that assignment destroys.
    last_exit_direction_ = position.direction;
    state_ = PositionState::NoPosition{};
}

// Takes the position as given, with its stops, and queues nothing; it never overwrites a position
// or a pending order.
void Strategy::adopt_position(const PositionState::Open& open) {
    if (!state_.is<PositionState::NoPosition>()) {
        platform::log::warn(kLogTarget, "adopt_position called while not NoPosition — ignoring");
        return;
    }
    state_ = open;
}

ReconcileOutcome Strategy::reconcile(double x, double e, double stop_bps, std::uint64_t time, double last_price) {
    // While an order is pending, its events settle the state; correcting sizes now could count the
    // same fill twice.
    if (state_.is<PositionState::Entering>() || state_.is<PositionState::Exiting>()) {
        return ReconcileOutcome::Busy{};
    }
    const double exchange_size = std::abs(x);
    if (auto* open = state_.get<PositionState::Open>()) {
        // Leaves without close_position, so the exit time and direction stay as they were and no
        // cooldown starts.
        if (!(exchange_size > kFillTolerance)) {
            state_ = PositionState::NoPosition{};
            return ReconcileOutcome::ForceClosed{};
        }
        Position& position = open->position;
        // Only size and notional follow the account; entry price and stops are kept. A position of
        // 0.5 from 100 against 0.3 on the account becomes 0.3 with notional 30.
        if (std::abs(position.size - exchange_size) > kFillTolerance) {
            const double old_size = position.size;
            position.size = exchange_size;
            position.notional = position.entry_price * exchange_size;
            return ReconcileOutcome::SizeCorrected{old_size, exchange_size};
        }
        return ReconcileOutcome::Unchanged{};
    }

    // A positive entry price is required because the stop is derived from it and on_trade divides
    // by it.
    if (!(exchange_size > kFillTolerance && e > 0.0)) return ReconcileOutcome::Unchanged{};
    const Direction direction = x > 0.0 ? Direction::Long : Direction::Short;
    // The stop lies on the losing side: with an entry of 100 and 1000 bps, 90 for a long and 110
    // for a short.
    const double stop = direction == Direction::Long ? e * (1.0 - stop_bps / 10'000.0)
                                                     : e * (1.0 + stop_bps / 10'000.0);
    Position position;
    // Only the figures that follow from size, price and stop are filled in. No entry fee is known
    // here, so the total loss equals the stop loss: notional 50 at 1000 bps gives 5.
    position.params.notional = exchange_size * e;
    position.params.size_btc = exchange_size;
    position.params.stop_distance_bps = stop_bps;
    position.params.stop_loss_amount = position.params.notional * stop_bps / 10'000.0;
    position.params.total_loss_on_stop = position.params.stop_loss_amount;
    position.entry_price = e;
    position.size = exchange_size;
    position.notional = exchange_size * e;
    position.entry_time = time;
    position.hwm = e;
    position.current_stop = stop;
    position.initial_stop = stop;
    // No signal led to this position, so the snapshot is Flat with no pattern or confidence.
    position.signal_snapshot = SignalSnapshot{Direction::Flat, std::nullopt, std::nullopt};
    position.direction = direction;
    // Applied before the position becomes Open, so a move already made counts at once instead of
    // at the next trade.
    update_trailing_stop(config_.trailing, last_price, position);
    state_ = PositionState::Open{std::move(position)};
    return ReconcileOutcome::Adopted{direction, e, exchange_size};
}

}  // namespace brackwater
