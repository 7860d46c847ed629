/*
 * Ties the indicator processors, setup evaluator, strategy and order manager into one engine:
 * builds them from the configuration, decides when enough data has been seen, takes over a
 * position already held on the exchange, and publishes the combined state. Publishing computes no
 * indicators; it copies what the processors last produced, so they must be updated before a
 * snapshot is made. The last price, equity and warm-up flag are shared by these steps.
 */
#include "core/engine/engine.hpp"

#include "core/engine/engine_log.hpp"
#include "core/engine/setups/setup_patterns.hpp"
#include "platform/log/log.hpp"

#include <utility>

namespace brackwater {
namespace {

namespace log = platform::log;
using engine_log::kDispatch;

// The channel starts with a default snapshot, so that is its value until the first publish. Only
// the publisher is kept.
platform::runtime::LatestPublisher<EngineSnapshot> make_snapshot_channel() {
    auto channel = platform::runtime::make_latest(EngineSnapshot{});
    return std::move(channel.publisher);
}

// A count equal to the need is ready, matching the >= tests in check_warmup.
std::string_view readiness(std::uint64_t count, std::uint64_t needed) { return count < needed ? "warming" : "ready"; }

}  // namespace

// The generic lambda lets flag groups of different types share one loop that stops at the first
// set flag; sweep is a single flag and is tested directly.
bool PendingChanges::any() const {
    auto set = [](const auto& flags) {
        for (bool flag : flags) {
            if (flag) return true;
        }
        return false;
    };
    return set(amro) || set(cdm) || set(vwap) || set(volatility) || set(book) || set(vpin) || set(wfi) || sweep;
}

Engine::Engine(const EngineConfig& config, bool metrics_enabled, OrderManager order_manager,
               std::optional<TelemetrySender> telemetry_tx, std::string coin,
               std::optional<NotifierSetup> notifier_setup)
    : cdm_(config.cdm_config),
      vpin_(config.vpin_config),
      wfi_(config.wfi_config),
      obi_(config.obi_smoothing),
      evaluator_(config.setup_config),
      strategy_(strategy_config(config)),
      order_manager_(std::move(order_manager)),
      windows_([] {
          // The named vector must outlive the span that from_specs reads, so it is held in a local
          // until the windows are built.
          const std::vector<WindowSpec> specs = default_windows();
          return WindowSet::from_specs(std::span<const WindowSpec>(specs), 0);
      }()),
      coin_(std::move(coin)),
      metrics_(metrics_enabled),
      snapshot_tx_(make_snapshot_channel()),
      telemetry_tx_(std::move(telemetry_tx)),
      fee_rate_(config.taker_fee_rate),
      reconcile_stop_bps_(config.stop_bps) {
    // Reads coin_, not the parameter, which has already been moved from. Without a setup the
    // notifier is left as it was default-constructed.
    if (notifier_setup) notifier_ = notify::Notifier::from_env(coin_, notifier_setup->executor, notifier_setup->settings);
}

// A one-way latch: volatility trades, cdm bars and vpin buckets must all reach their minimum in
// the same check, and later calls return at once.
void Engine::check_warmup() {
    if (warmed_up_) return;
    if (volatility_.trade_count >= kWarmupTrades && cdm_.bar_count() >= kWarmupCdmBars &&
        vpin_.bucket_count() >= kWarmupVpinBuckets) {
        warmed_up_ = true;
        log::info(kDispatch, "Engine warmed up -- scoring and execution enabled");
    }
}

void Engine::log_warmup_progress(std::uint64_t now) {
    // A last price of zero stands for no price yet, so nothing is logged until one arrives.
    if (warmed_up_ || last_price_ == 0.0) return;
    // Limits the log to one line per ten seconds, with time in microseconds; the stamp below is
    // moved only when a line is written.
    if (elapsed_since(last_progress_log_at_, now) < 10'000'000) return;
    last_progress_log_at_ = now;
    log::info(kDispatch, "warmup progress",
              {{"volatility", readiness(volatility_.trade_count, kWarmupTrades)},
               {"cdm", readiness(cdm_.bar_count(), kWarmupCdmBars)},
               {"vpin", readiness(vpin_.bucket_count(), kWarmupVpinBuckets)},
               {"price", log::fixed(last_price_, 2)}});
}

// Rebuilds a full Position from the few facts known about an existing holding. The stop is not
// read from the exchange but derived from the entry: at 100.0 with 100 bps the offset is 1.0, so a
// long stops at 99.0 and a short at 101.0.
void Engine::adopt_startup_position(Direction direction, double entry_price, double size, std::uint64_t time,
                                    double stop_bps) {
    // Without a side the stop could not be placed above or below the entry, so nothing is adopted.
    if (direction != Direction::Long && direction != Direction::Short) return;
    const double offset = entry_price * stop_bps / 10'000.0;
    const double stop = direction == Direction::Long ? entry_price - offset : entry_price + offset;
    log::info(kDispatch, "adopting existing exchange position on startup",
              {{"direction", display_name(direction)},
               {"entry_price", entry_price},
               {"size_btc", size},
               {"stop_price", stop}});
    const double notional = entry_price * size;
    Position position;
    position.params.notional = notional;
    position.params.size_btc = size;
    // Uses the equity known at this moment; if it is not yet positive, leverage is recorded as
    // zero instead of dividing by it.
    position.params.leverage_used = equity_ > 0.0 ? notional / equity_ : 0.0;
    position.params.stop_distance_bps = stop_bps;
    // A size of 0.5 at 100.0 has a notional of 50.0, so a 100 bps stop loses 0.5. The total below
    // is that same amount, with no fees added.
    position.params.stop_loss_amount = notional * stop_bps / 10'000.0;
    position.params.total_loss_on_stop = position.params.stop_loss_amount;
    position.entry_price = entry_price;
    position.size = size;
    position.notional = notional;
    position.entry_time = time;
    // The high-water mark starts at the entry because earlier price moves are unknown here.
    position.hwm = entry_price;
    position.current_stop = stop;
    position.initial_stop = stop;
    // Only the direction of the signal is filled in; the rest keeps its defaults, since no signal
    // of this engine opened the position.
    position.signal_snapshot.direction = direction;
    position.direction = direction;
    strategy_.adopt_position(PositionState::Open{position});
}

// Changes only the flag; the strategy's state and the order manager are left untouched.
void Engine::set_signal_only(bool enabled) {
    log::info(kDispatch, "signal_only mode changed", {{"signal_only", enabled}});
    signal_only_ = enabled;
}

// Runs for every trade: each field is built once, straight into the value handed to the
// channel, so a publish costs one construction and the channel's move.
EngineSnapshot Engine::make_snapshot(std::uint64_t now) const {
    // In a state other than the three tested below, the direction stays Flat and the prices stay
    // zero.
    const PositionState& state = strategy_.state();
    Direction direction = Direction::Flat;
    double entry_price = 0.0;
    double favorable_bps = 0.0;
    double current_stop = 0.0;
    if (const auto* entering = state.get<PositionState::Entering>()) {
        direction = entering->direction;
        // The stop is already known while entering, but the entry price is still published as
        // zero.
        current_stop = entering->stop_price;
    } else if (const auto* open = state.get<PositionState::Open>()) {
        const Position& p = open->position;
        direction = p.direction;
        entry_price = p.entry_price;
        current_stop = p.current_stop;
        // No favourable move is known before the first trade of this engine.
        if (last_price_ > 0.0 && p.entry_price > 0.0) {
            // Positive means in the position's favour: from 100.0 to 101.0 is +100 bps for a long
            // and -100 bps for a short.
            const double move = (last_price_ - p.entry_price) / p.entry_price * 10'000.0;
            favorable_bps = p.direction == Direction::Short ? -move : move;
        }
    } else if (const auto* exiting = state.get<PositionState::Exiting>()) {
        // While exiting only the direction is reported; entry price, stop and favourable move go
        // out as zero.
        direction = exiting->direction;
    }
    const SetupSignal& signal = evaluator_.signal();
    // Designated initialisers must follow the declaration order of EngineSnapshot. Nested outputs
    // such as FlowImbalanceOutput are filled by position, so swapping two values of the same type
    // would still compile. The rsi_ slots must stay in the order 1, 5, 15 and 30 minutes.
    return EngineSnapshot{
        .timestamp = now,
        .price = last_price_,
        .equity = equity_,
        .position_state = std::string(stored_text(state)),
        .direction = direction,
        .entry_price = entry_price,
        .favorable_bps = favorable_bps,
        .current_stop = current_stop,
        .event_rate = trades_this_second_,
        .warmed_up = warmed_up_,
        .vol_regime = volatility_.output.vol_regime,
        .signal = signal,
        .sig_strength = score_setup_state(signal.state, signal.direction),
        .sig_velocity = strategy_.score_velocity(),
        .rsi14_1m = rsi_[0].value,
        .rsi14_5m = rsi_[1].value,
        .rsi14_15m = rsi_[2].value,
        .rsi14_30m = rsi_[3].value,
        .spread = spread_,
        .volatility = volatility_.output,
        .flow = FlowImbalanceOutput{flow_.flow_imb_30s, flow_.flow_imb_1m, flow_.flow_imb_5m, flow_.flow_imb_15m,
                                    flow_.flow_imb_1h},
        .kyle = KyleOutput{kyle_.kyle_lambda, kyle_.kyle_lambda_zscore, kyle_.kyle_r_squared},
        .bipower = BipowerOutput{bipower_.bipower_jump_ratio, bipower_.bipower_continuous_vol,
                                 bipower_.bipower_jump_vol, bipower_.bipower_jump_zscore,
                                 bipower_.bipower_jump_detected},
        .hawkes = HawkesOutput{hawkes_.hawkes_intensity, hawkes_.hawkes_branching, hawkes_.hawkes_intensity_zscore,
                               hawkes_.hawkes_cascade},
        .entropy = EntropyOutput{entropy_.entropy_raw, entropy_.entropy_normalized, entropy_.entropy_roc},
        .cdm = cdm_.output,
        .vpin = vpin_.output,
        .wfi = wfi_.output,
        .sweep = sweep_.output,
        .amro = amro_.output,
        .funding = funding_.output,
        .vwap = vwap_.output,
        .obi = obi_.output,
        .resilience = resilience_.output,
    };
}

// The caller's time becomes the snapshot's timestamp as given; it is not compared with the
// previous one.
void Engine::publish_snapshot(std::uint64_t now) { snapshot_tx_.publish(make_snapshot(now)); }

}  // namespace brackwater
