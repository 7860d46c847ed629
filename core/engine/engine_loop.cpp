/*
 * Applies events one at a time to the engine's state. A trade updates the processors and the
 * strategy at once and leaves change flags in pending_. After warm-up, the tick turns those flags
 * into a setup evaluation and an entry decision about once a second, then settles timeouts and
 * orders in doubt. Order news passes through the order manager, whose queued events are drained
 * before intents are executed, so that requests follow the position the fills left. Waits and
 * paces use the steady clock, while the tick's wall clock stamps the output.
 */
#include "core/engine/engine.hpp"

#include "core/engine/engine_log.hpp"
#include "platform/log/log.hpp"

#include <exception>

namespace brackwater {
namespace {

namespace log = platform::log;
using engine_log::kDispatch;
using engine_log::kManager;

// Smoothing weight of a 200-trade exponential average, 2 / (200 + 1), about 0.00995. It counts
// trades, not seconds: with the average at 100, one trade at 101 moves it to about 100.01.
constexpr double kEmaAlpha = 2.0 / 201.0;

// ORs new flags into the pending ones, so a flag once raised stays up until once_a_second clears
// the set, even if later trades report no change.
template <std::size_t N>
void merge(std::array<bool, N>& pending, const std::array<bool, N>& flags) {
    for (std::size_t i = 0; i < N; ++i) pending[i] = pending[i] | flags[i];  // branch-free: runs per trade
}

// Checks the log level before the loop, because this runs on every trade and tick and the fields
// would otherwise be built for nothing.
void log_windows(const CompletedWindows& windows, std::string_view message) {
    if (windows.empty() || !log::enabled(log::Level::Debug)) return;
    for (const CompletedWindow& window : windows) {
        log::debug(kDispatch, message, {{"kind", display_name(window.kind)}, {"index", window.index}});
    }
}

}  // namespace

// Picks the handler by the event's type and awaits it inside the try block, so an exception thrown
// after a suspension is caught here too. State changed before the throw stays changed; nothing is
// rolled back.
boost::asio::awaitable<void> Engine::handle_event(EngineEvent event) {
    metrics_.on_event(event);
    try {
        if (const auto* trade = std::get_if<EngineEvent::Trade>(&event.value)) {
            const TradeChanges changes = apply_trade(*trade);
            const auto& exit = order_manager_.pending_exit();
            // Intents raised by this trade's price go out now instead of waiting for the next
            // tick. An exit that the order manager holds but has not sent also gets its chance
            // here, even when the strategy has queued nothing new.
            if (!strategy_.intents().empty() || (exit && !exit->sent)) co_await execute_intents(current_time_);
            check_warmup();
            // Changes reported before warm-up are dropped, so the first evaluation is not
            // triggered by half-filled indicators. The trade that completes the warm-up already
            // counts, because check_warmup runs first.
            if (warmed_up_) {
                merge_changes(changes);
                publish_snapshot(current_time_);
            }
        } else if (const auto* tick = std::get_if<EngineEvent::Tick>(&event.value)) {
            co_await on_tick(tick->ts_us);
        } else if (const auto* order = std::get_if<EngineEvent::Order>(&event.value)) {
            // False means the order manager's state did not move, so there is nothing to drain or
            // execute.
            if (route_own_order(*order)) {
                drain_manager_events();
                co_await execute_intents(current_time_);
            }
        } else if (const auto* book = std::get_if<EngineEvent::Book>(&event.value)) {
            on_book_snapshot(*book);
        } else if (const auto* bbo = std::get_if<EngineEvent::Bbo>(&event.value)) {
            on_best_bid_offer(*bbo);
        } else if (const auto* context = std::get_if<EngineEvent::AssetCtx>(&event.value)) {
            on_asset_context(*context);
        } else if (const auto* candle = std::get_if<EngineEvent::CandleClosed>(&event.value)) {
            on_candle_closed(*candle);
        } else if (const auto* account = std::get_if<EngineEvent::Equity>(&event.value)) {
            on_account_equity(*account);
        }
    } catch (const std::exception& failure) {
        log::error(kDispatch, "event handler failed", {{"event", kind_name(event)}, {"error", failure.what()}});
    } catch (...) {
        log::error(kDispatch, "event handler failed", {{"event", kind_name(event)}, {"error", "unknown exception"}});
    }
}

// Feeds one trade through the processors in a fixed order: volatility_ and flow_ come before
// amro_, and volatility_ and funding_ before sweep_, because the later ones take the earlier
// outputs as arguments. Moving them would mix this trade with the previous trade's values.
TradeChanges Engine::apply_trade(const EngineEvent::Trade& trade) {
    if (log::enabled(log::Level::Trace)) {
        log::trace(kDispatch, "trade", {{"tid", trade.tid}, {"price", trade.px}, {"size", trade.sz}});
    }
    exchange_time_ = trade.ts_us;
    last_price_ = trade.px;
    trades_this_second_ += 1;
    // The first price seeds the average. Starting from zero would take hundreds of trades to climb
    // to the market and would show up as a huge velocity.
    if (!price_ema_initialised_) {
        price_ema_ = trade.px;
        price_ema_initialised_ = true;
    } else {
        price_ema_ = (1.0 - kEmaAlpha) * price_ema_ + kEmaAlpha * trade.px;
    }
    log_windows(windows_.on_trade(trade.sz, trade.px), "window completed (trade)");

    TradeChanges changes;
    changes.volatility = volatility_.update(trade);
    flow_.update(trade);
    funding_.on_trade(trade.px);
    kyle_.update(trade);
    bipower_.update(trade);
    hawkes_.update(trade);
    entropy_.update(trade);
    changes.amro = amro_.update(trade, volatility_.output.vol_percentile, flow_.flow_imb_1m);
    changes.vwap = vwap_.update(trade);
    changes.cdm = cdm_.update(trade);
    changes.vpin = vpin_.update(trade);
    changes.wfi = wfi_.update(trade);
    resilience_.on_trade(trade);
    changes.sweep = sweep_.update(trade, funding_.output.funding_oi_delta, volatility_.output.vol_percentile);

    // Comes last, after the indicators have taken in the trade. The strategy gets the steady time,
    // not the trade's exchange time, so its waits share one clock with the tick's timeouts.
    strategy_.on_trade(trade.px, steady_now());
    return changes;
}

// The flags are matched to the pending arrays by position, so the order inside each brace list is
// part of the meaning. Book flags have no source in a trade and are not touched here.
void Engine::merge_changes(const TradeChanges& changes) {
    merge(pending_.amro, {changes.amro.changed, changes.amro.zone_changed, changes.amro.divergence});
    merge(pending_.cdm, {changes.cdm.momentum_flipped, changes.cdm.zone_changed, changes.cdm.divergence_active});
    merge(pending_.vpin,
          {changes.vpin.bucket_completed, changes.vpin.threshold_crossed, changes.vpin.direction_flipped});
    merge(pending_.wfi, {changes.wfi.smart_flipped, changes.wfi.divergence_toggled, changes.wfi.whale_toggled});
    merge(pending_.vwap, {changes.vwap.near_changed, changes.vwap.converged_changed, changes.vwap.band_changed,
                          changes.vwap.swing_reanchored});
    merge(pending_.volatility, changes.volatility.flags);
    if (changes.sweep) pending_.sweep = true;
}

// Runs the periodic work in dependency order: decisions first, then order timeouts and checks,
// then the drain, and only then the requests. An entry decided in once_a_second can therefore be
// submitted within the same tick.
boost::asio::awaitable<void> Engine::on_tick(std::uint64_t now) {
    current_time_ = now;
    release_held_trades(steady_now());  // an exit may close a position before the warm-up ends
    log_windows(windows_.on_tick(now), "window completed (tick)");
    vwap_.check_session(now);
    if (!warmed_up_) {
        log_warmup_progress(now);
        co_return;
    }
    // Paced on the steady clock: a step of the wall clock neither stops nor rushes it.
    const std::uint64_t steady = steady_now();
    // Due from 1,000,000 µs on. A tick arriving 999,900 µs after the last run is too early, so the
    // work waits for the next tick, about 100 ms later.
    if (!last_second_at_ || elapsed_since(*last_second_at_, steady) > 999'999) once_a_second(steady);

    // An exit the order manager still holds is settled by its own checks.
    if (!order_manager_.pending_exit()) strategy_.check_timeouts(steady);
    order_manager_.check_timeouts(steady);
    // Asked right after check_timeouts, so a cancel raised there goes out in this tick. A failed
    // cancel is only logged and the tick carries on.
    if (std::optional<ClientOrderId> cloid = order_manager_.take_cancel_request()) {
        log::info(kManager, "cancelling timed-out entry order on exchange", {{"cloid", cloid->text()}});
        auto cancelled = co_await cancel_by_cloid(*cloid);
        if (!cancelled) log::warn(kDispatch, "failed to cancel timed-out entry on exchange", {{"error", cancelled.message()}});
    }
    if (co_await check_entry_position(steady)) drain_manager_events();
    if (co_await check_exit_position(steady)) drain_manager_events();
    // Drains once more without a condition, since the timeouts above may have queued events
    // although neither position check ran.
    drain_manager_events();
    co_await execute_intents(now);
    publish_snapshot(now);
    log_heartbeat(steady);
}

// Measures velocity, evaluates setups, checks the feed and decides on an entry, in that order,
// because the decision reads the results of the other three.
void Engine::once_a_second(std::uint64_t steady) {
    // Zero in either reference means there is no earlier sample or no price yet; the velocity then
    // keeps its value, and the division by the reference is avoided.
    if (velocity_ref_time_ != 0 && velocity_ref_ema_ != 0.0) {
        const double dt = static_cast<double>(elapsed_since(velocity_ref_time_, steady)) / 1'000'000.0;
        // Basis points per second: an average going from 100 to 100.01 in 2 s gives 0.01 / 100 *
        // 10,000 / 2 = 0.5.
        if (dt > 0.0) price_velocity_bps_ = (price_ema_ - velocity_ref_ema_) / velocity_ref_ema_ * 10'000.0 / dt;
    }
    velocity_ref_ema_ = price_ema_;
    velocity_ref_time_ = steady;

    // Read before the reset, which would otherwise lose the reason to evaluate. Without a change
    // the evaluator is not run, and the entry decision works with the signal it already holds.
    const bool changed = pending_.any();
    pending_ = PendingChanges{};
    if (changed) evaluate_setups(steady);

    // Must run before the entry check, which reads feed_stale_, and before trades_this_second_ is
    // zeroed below.
    watch_feed();

    if (entry_decision_allowed(steady)) {
        strategy_.evaluate_entry(EntryContext{evaluator_.signal(), spread_, sweep_.output, last_price_, steady, equity_,
                                              price_velocity_bps_});
    }
    last_second_at_ = steady;
    trades_this_second_ = 0;
}

// The pause ends at exactly 30 s: a failure at steady second 10 blocks decisions until second 40.
// With no recorded failure that condition passes.
bool Engine::entry_decision_allowed(std::uint64_t steady) const {
    return !feed_stale_ && (!entry_failed_at_ || elapsed_since(*entry_failed_at_, steady) >= kEntrySuppressionUs) &&
           !order_manager_.pending_entry();
}

// Copies the processors' current outputs into one input set, so the evaluator needs no access to
// them. The RSI slots are fixed as 1, 5, 15 and 30 minutes, and `now` is steady time.
void Engine::evaluate_setups(std::uint64_t steady) {
    SetupInputs in;
    in.obi_weighted_imbalance = obi_.output.obi_weighted_imbalance;
    in.obi_size_count_div = obi_.output.obi_size_count_div;
    in.obi_velocity = obi_.output.obi_velocity;
    in.vwap_daily = vwap_.output.vwap_daily;
    in.amro_value = amro_.output.amro_value;
    in.amro_upper_thresh = amro_.output.amro_upper_thresh;
    in.amro_lower_thresh = amro_.output.amro_lower_thresh;
    in.amro_divergence = amro_.output.amro_divergence;
    in.cdm_normalized = cdm_.output.cdm_normalized;
    in.cdm_momentum = cdm_.output.cdm_momentum;
    in.cdm_momentum_zscore = cdm_.output.cdm_momentum_zscore;
    in.cdm_divergence = cdm_.output.cdm_divergence;
    in.vpin_directional = vpin_.output.vpin_directional;
    in.sweep_active = sweep_.output.sweep_active;
    in.sweep_tradeable = sweep_.output.sweep_tradeable;
    in.sweep_direction = sweep_.output.sweep_direction;
    in.sweep_confidence = sweep_.output.sweep_confidence;
    in.wfi_smart_flow = wfi_.output.wfi_smart_flow;
    in.smart_retail_divergence = wfi_.output.smart_retail_divergence;
    in.wfi_whale_rate = wfi_.output.wfi_whale_rate;
    in.rsi14_1m = rsi_[0].value;
    in.rsi14_5m = rsi_[1].value;
    in.rsi14_15m = rsi_[2].value;
    in.rsi14_30m = rsi_[3].value;
    in.vol_regime = volatility_.output.vol_regime;
    in.flow_imb_30s = flow_.flow_imb_30s;
    in.flow_imb_1m = flow_.flow_imb_1m;
    in.flow_imb_5m = flow_.flow_imb_5m;
    in.flow_imb_1h = flow_.flow_imb_1h;
    in.price = last_price_;
    in.now = steady;
    in.velocity = price_velocity_bps_;
    in.spread_bps = spread_.spread_bps;
    evaluator_.evaluate(in);
}

// Counts consecutive once-a-second runs without a trade; a single trade ends the streak and lifts
// the stale flag.
void Engine::watch_feed() {
    if (trades_this_second_ > 0) {
        if (feed_stale_) {
            log::info(kDispatch, "feed recovered — trades flowing again", {{"stale_seconds", stale_seconds_}});
            feed_stale_ = false;
        }
        stale_seconds_ = 0;
        return;
    }
    stale_seconds_ += 1;
    // Equality makes the error appear once per streak. The reminder below then follows at counts
    // 60, 120 and so on.
    if (stale_seconds_ == 30) {
        log::error(kDispatch, "no trades received for 30 seconds — feed may be dead", {{"streak", stale_seconds_}});
        feed_stale_ = true;
    }
    if (feed_stale_ && stale_seconds_ % 60 == 0) {
        log::warn(kDispatch, "feed still stale, waiting for reconnect", {{"streak", stale_seconds_}});
    }
}

// Logs at once on the first call, then when at least 30 s have passed. Without a position the
// fields keep "none" and zeros; a result is computed only for an open one.
void Engine::log_heartbeat(std::uint64_t steady) {
    if (last_heartbeat_at_ && elapsed_since(*last_heartbeat_at_, steady) <= 29'999'999) return;
    last_heartbeat_at_ = steady;
    const SetupSignal& signal = evaluator_.signal();
    std::string_view pos_dir = "none";
    double size = 0.0;
    double entry = 0.0;
    double pnl_bps = 0.0;
    const PositionState& state = strategy_.state();
    auto dir_text = [](Direction d) -> std::string_view { return d == Direction::Long ? "long" : "short"; };
    if (const auto* entering = state.get<PositionState::Entering>()) {
        pos_dir = dir_text(entering->direction);
        size = entering->size;
        entry = entering->price;
    } else if (const auto* open = state.get<PositionState::Open>()) {
        const Position& p = open->position;
        pos_dir = dir_text(p.direction);
        size = p.size;
        entry = p.entry_price;
        // No result is known before the first trade of this engine.
        if (last_price_ > 0.0 && entry > 0.0) {
            // Price move before fees: entry 100 and last price 101 give 100 bps for a long and
            // -100 for a short.
            const double move = (last_price_ - entry) / entry * 10'000.0;
            pnl_bps = p.direction == Direction::Short ? -move : move;
        }
    } else if (const auto* exiting = state.get<PositionState::Exiting>()) {
        pos_dir = dir_text(exiting->direction);
        size = exiting->size_btc;
        entry = exiting->entry_price;
    }
    log::info(kDispatch, "heartbeat",
              {{"price", log::fixed(last_price_, 2)},
               {"signal", display_name(signal.direction)},
               {"setup", signal.setup ? stored_text(signal.setup->pattern) : std::string_view("none")},
               {"equity", log::fixed(equity_, 4)},
               {"vol_regime", display_name(volatility_.output.vol_regime)},
               {"spread_bps", log::fixed(spread_.spread_bps, 2)},
               {"rsi14_1m", log::fixed(rsi_[0].value, 1)},
               {"rsi14_5m", log::fixed(rsi_[1].value, 1)},
               {"position", stored_text(state)},
               {"pos_dir", pos_dir},
               {"pos_size", log::fixed(size, 5)},
               {"pos_entry", log::fixed(entry, 1)},
               {"pos_pnl_bps", log::fixed(pnl_bps, 1)}});
}

// Passes the order manager's queued events to on_manager_event in queue order. Callers drain
// before execute_intents, so the bookkeeping of a fill is done before new requests are made.
void Engine::drain_manager_events() {
    if (order_manager_.events().empty()) return;
    for (const OrderEvent& event : order_manager_.take_events()) {
        log::info(kDispatch, "fill notification received", {{"notification", to_text(event)}});
        on_manager_event(event);
    }
}

// Assigns an order message to the pending entry or exit and returns true once the order manager
// has been told.
bool Engine::route_own_order(const EngineEvent::Order& order) {
    const OrderEvent& event = order.event;
    // Fills of settled orders are split off first, because handing them to the order manager would
    // count the same fill twice. Cancellations carry no fill and go on to the matching below.
    if (!std::holds_alternative<OrderEvent::OrderCancelled>(event.value) && order_manager_.settled(event.order_id())) {
        on_settled_fill(order);
        return false;
    }
    const auto& entry = order_manager_.pending_entry();
    const auto& exit = order_manager_.pending_exit();
    if (const auto* fill = std::get_if<OrderEvent::EntryFilled>(&event.value)) {
        order_manager_.on_entry_fill(fill->fill_price, fill->fill_size, fill->timestamp, steady_now());
    } else if (const auto* fill = std::get_if<OrderEvent::ExitFilled>(&event.value)) {
        // With no exit pending, a fill reported as an exit while the entry's cancel is under way
        // can only belong to that entry, which was filled before the cancel took effect.
        if (!exit && entry && entry->cancel_requested) {
            log::warn(kDispatch, "fill raced cancel — routing as entry fill",
                      {{"fill_price", fill->fill_price}, {"fill_size", fill->fill_size}});
            order_manager_.on_entry_fill(fill->fill_price, fill->fill_size, fill->timestamp, steady_now());
        } else {
            order_manager_.on_exit_fill(fill->fill_price, fill->fill_size, fill->timestamp, steady_now());
        }
    } else if (entry && entry->cancel_requested) {
        order_manager_.on_entry_cancel_confirmed();
    } else if (entry) {
        order_manager_.on_ioc_cancelled(steady_now());
    } else if (exit) {
        order_manager_.clear_rejected_exit();
    } else {
        log::debug(kDispatch, "dropping duplicate OrderCancelled (no matching pending order)", {{"f", to_text(event)}});
        return false;
    }
    return true;
}

}  // namespace brackwater
