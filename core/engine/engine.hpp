#pragma once
// The trading engine: everything it knows about the market and its own position, applied one
// EngineEvent at a time by the engine task. Trades move the processors and the strategy's exit
// rules; the 100 ms tick drives the once-a-second setup evaluation, the feed watchdog and the
// entry decision, and after warm-up the timeouts, the order outcomes in doubt, the order
// submissions, the live snapshot and the heartbeat. Every wait and every pace runs on one
// injected steady clock (the order manager's), read when the engine handles the event that
// starts it, so a step of the wall clock changes none. Records and snapshots, order fills among
// them, are stamped with the local wall clock of the last tick; the exchange's times date only a
// closed trade's entry and exit.

#include "core/engine/engine_config.hpp"
#include "core/engine/rsi14.hpp"
#include "core/engine/setups/setup_evaluator.hpp"
#include "core/ingestion/events.hpp"
#include "core/metrics/metrics.hpp"
#include "core/notify/notifier.hpp"
#include "core/orders/order_manager.hpp"
#include "core/primitives/window_set.hpp"
#include "core/processors/amro.hpp"
#include "core/processors/bipower.hpp"
#include "core/processors/book_imbalance.hpp"
#include "core/processors/cdm.hpp"
#include "core/processors/entropy.hpp"
#include "core/processors/flow_imbalance.hpp"
#include "core/processors/funding.hpp"
#include "core/processors/hawkes.hpp"
#include "core/processors/kyle.hpp"
#include "core/processors/liquidity_sweep.hpp"
#include "core/processors/resilience.hpp"
#include "core/processors/volatility.hpp"
#include "core/processors/vpin.hpp"
#include "core/processors/vwap.hpp"
#include "core/processors/wallet_flow.hpp"
#include "core/records/engine_snapshot.hpp"
#include "core/records/spread_state.hpp"
#include "core/records/telemetry_record.hpp"
#include "core/strategy/strategy.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/latest.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brackwater {

using TelemetrySender = platform::runtime::Sender<TelemetryRecord>;
using SnapshotReader = platform::runtime::LatestReader<EngineSnapshot>;

// Where the push notifier runs and which server it talks to.
struct NotifierSetup {
    boost::asio::any_io_executor executor;
    notify::NotifierSettings settings;
};

// Change flags reported by the processors since the last once-a-second evaluation.
struct PendingChanges {
    std::array<bool, 3> amro{};
    std::array<bool, 3> cdm{};
    std::array<bool, 4> vwap{};
    std::array<bool, 4> volatility{};
    std::array<bool, 2> book{};
    std::array<bool, 3> vpin{};
    std::array<bool, 3> wfi{};
    bool sweep = false;

    bool any() const;
};

// What the processors reported for one trade.
struct TradeChanges {
    VolatilityChanges volatility;
    AmroChanges amro;
    VwapChanges vwap;
    CdmChanges cdm;
    VpinChanges vpin;
    WfiChanges wfi;
    bool sweep = false;
};

class Engine {
public:
    static constexpr std::uint64_t kWarmupTrades = 500;
    static constexpr std::uint64_t kWarmupCdmBars = 50;
    static constexpr std::uint64_t kWarmupVpinBuckets = 50;
    static constexpr std::uint64_t kEntrySuppressionUs = 30'000'000;
    static constexpr std::uint64_t kHeartbeatIntervalUs = 30'000'000;
    static constexpr std::uint64_t kExitCheckUs = 10'000'000;
    // How long a trade closed by its exit's reply waits for the exit's fill message to correct it.
    static constexpr std::uint64_t kFillMessageWaitUs = 5'000'000;

    // Without a telemetry sender records are dropped; without a notifier setup (or without
    // NTFY_TOKEN) there are no push notifications.
    Engine(const EngineConfig& config, bool metrics_enabled, OrderManager order_manager,
           std::optional<TelemetrySender> telemetry_tx, std::string coin,
           std::optional<NotifierSetup> notifier_setup = std::nullopt);

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    // Stores the trades still waiting for their exit's fill message, as their replies gave them.
    ~Engine();

    // Applies one event completely, exchange requests included. Never throws: a failure of a
    // handler is logged with the event's kind and the engine goes on.
    boost::asio::awaitable<void> handle_event(EngineEvent event);

    // Start-up preparation, before the engine task runs.
    void set_equity(double equity) { equity_ = equity; }
    // `time`: the exchange's time of the account state that reported the position.
    void adopt_startup_position(Direction direction, double entry_price, double size, std::uint64_t time,
                                double stop_bps);
    void warm_up_rsi(const std::vector<double>& closes_1m, const std::vector<double>& closes_5m,
                     const std::vector<double>& closes_15m, const std::vector<double>& closes_30m);

    void set_signal_only(bool enabled);
    // The engine task's last call: the final metrics report (nothing while metrics are off).
    Metrics& metrics() { return metrics_; }
    SnapshotReader subscribe_snapshots() const { return snapshot_tx_.subscribe(); }
    // Replaces the notifier built at construction.
    void use_notifier(std::optional<notify::Notifier> notifier) { notifier_ = std::move(notifier); }

    // Parts of the loop, callable on their own.
    void check_warmup();
    void log_warmup_progress(std::uint64_t now);
    void publish_snapshot(std::uint64_t now);
    // The once-a-second entry decision runs only while the feed flows, no entry submission
    // failed in the last 30 s (of `steady_now`) and no entry is pending.
    bool entry_decision_allowed(std::uint64_t steady) const;
    // Microseconds of the engine's steady clock, what every wait is measured on.
    std::uint64_t steady_now() const { return order_manager_.steady_us(); }
    boost::asio::awaitable<void> execute_intents(std::uint64_t now);
    boost::asio::awaitable<platform::Result<void>> cancel_by_cloid(ClientOrderId cloid);
    void on_manager_event(const OrderEvent& event);
    void emit_order_telemetry(OrderTelemetry record);
    // Stores the trades whose wait for their exit's fill message is over at `steady`; all of
    // them without it.
    void release_held_trades(std::optional<std::uint64_t> steady = std::nullopt);
    std::size_t held_trades() const { return held_trades_.size(); }

    // Read access for the engine task's owner and for tests.
    const Strategy& strategy() const { return strategy_; }
    Strategy& strategy() { return strategy_; }
    const OrderManager& order_manager() const { return order_manager_; }
    OrderManager& order_manager() { return order_manager_; }
    const SetupEvaluator& evaluator() const { return evaluator_; }
    const SpreadState& spread() const { return spread_; }
    const std::array<Rsi14, 4>& rsi() const { return rsi_; }
    const PendingChanges& pending_changes() const { return pending_; }
    double equity() const { return equity_; }
    double last_price() const { return last_price_; }
    std::uint64_t current_time() const { return current_time_; }
    double price_velocity_bps() const { return price_velocity_bps_; }
    std::uint32_t trades_this_second() const { return trades_this_second_; }
    std::uint32_t stale_seconds() const { return stale_seconds_; }
    bool feed_stale() const { return feed_stale_; }
    bool warmed_up() const { return warmed_up_; }
    bool signal_only() const { return signal_only_; }
    std::optional<std::uint64_t> entry_failed_at() const { return entry_failed_at_; }
    const std::string& coin() const { return coin_; }

private:
    boost::asio::awaitable<void> dispatch(EngineEvent& event);
    boost::asio::awaitable<void> on_trade(const EngineEvent::Trade& trade);
    boost::asio::awaitable<void> on_tick(std::uint64_t now);
    boost::asio::awaitable<void> on_own_order(const OrderEvent& event);
    TradeChanges apply_trade(const EngineEvent::Trade& trade);
    void merge_changes(const TradeChanges& changes);
    void once_a_second(std::uint64_t steady);
    void evaluate_setups(std::uint64_t steady);
    void watch_feed();
    void log_heartbeat(std::uint64_t steady);
    void drain_manager_events();
    bool route_own_order(const EngineEvent::Order& order);
    EngineSnapshot make_snapshot(std::uint64_t now) const;

    // Market-data and account handlers.
    void on_best_bid_offer(const EngineEvent::Bbo& bbo);
    void on_book_snapshot(const EngineEvent::Book& book);
    void on_asset_context(const EngineEvent::AssetCtx& context);
    void on_candle_closed(const EngineEvent::CandleClosed& candle);
    void on_account_equity(const EngineEvent::Equity& account);

    // Order execution.
    boost::asio::awaitable<platform::Result<void>> submit_entry();
    boost::asio::awaitable<void> submit_exit(std::uint64_t now);
    void send_entry_record(std::string_view event, const OrderIntent::Enter& enter, std::string reason,
                           std::uint64_t now);
    void send_exit_record(std::string_view event, Direction direction, double limit, double size, std::string reason,
                          std::uint64_t now);

    // Fill bookkeeping.
    void on_entry_filled(const OrderEvent::EntryFilled& fill);
    void on_exit_filled(const OrderEvent::ExitFilled& fill);
    void on_order_cancelled(const OrderEvent::OrderCancelled& cancel);
    void send_record(TelemetryRecord record, std::string_view event);
    // A fill message of an order already settled (OrderManager::settled): it confirms or
    // corrects the position or the trade, never adds to them.
    void on_settled_fill(const EngineEvent::Order& order);
    void correct_entry(const FillCorrection& fill);
    void correct_exit(const FillCorrection& fill);

    // Position checks of orders whose outcome is in doubt; true when a check ran.
    boost::asio::awaitable<bool> check_entry_position(std::uint64_t steady);
    boost::asio::awaitable<bool> check_exit_position(std::uint64_t steady);

    // Indicator state.
    VolatilityProcessor volatility_;
    std::array<Rsi14, 4> rsi_{};
    BipowerProcessor bipower_;
    KyleProcessor kyle_;
    EntropyProcessor entropy_;
    HawkesProcessor hawkes_;
    FlowImbalanceProcessor flow_;
    CdmProcessor cdm_;
    VpinProcessor vpin_;
    WfiProcessor wfi_;
    SweepProcessor sweep_;
    AmroProcessor amro_;
    FundingProcessor funding_;
    VwapProcessor vwap_;
    ObiProcessor obi_;
    ResilienceProcessor resilience_;
    SpreadState spread_;
    SetupEvaluator evaluator_;

    Strategy strategy_;
    OrderManager order_manager_;
    WindowSet windows_;
    std::string coin_;
    Metrics metrics_;
    platform::runtime::LatestPublisher<EngineSnapshot> snapshot_tx_;
    std::optional<TelemetrySender> telemetry_tx_;
    std::optional<notify::Notifier> notifier_;

    double fee_rate_ = 0.0;
    double equity_ = 0.0;
    double last_price_ = 0.0;
    // The local wall clock of the last tick: stamps every record and snapshot, so that the rows
    // of one run share one clock.
    std::uint64_t current_time_ = 0;
    std::uint64_t exchange_time_ = 0;  // the last trade's: stamps what no fill time dates
    double price_ema_ = 0.0;
    bool price_ema_initialised_ = false;
    double velocity_ref_ema_ = 0.0;
    std::uint64_t velocity_ref_time_ = 0;
    double price_velocity_bps_ = 0.0;
    std::optional<std::uint64_t> last_second_at_;     // steady
    std::optional<std::uint64_t> last_heartbeat_at_;  // steady
    std::uint64_t last_progress_log_at_ = 0;
    double reconcile_stop_bps_ = 0.0;
    std::optional<std::uint64_t> entry_failed_at_;  // steady

    // A trade closed by its exit's reply, waiting a little for the exit's fill message.
    struct HeldTrade {
        std::uint64_t exit_order_id = 0;
        ClosedTrade trade;
        double net = 0.0;              // gross − exit fee, as added to the equity
        double entry_fee_share = 0.0;  // of trade.size_btc
        std::uint64_t release_at = 0;  // steady
    };
    std::vector<HeldTrade> held_trades_;
    PendingChanges pending_;
    std::uint32_t trades_this_second_ = 0;
    std::uint32_t stale_seconds_ = 0;
    bool feed_stale_ = false;
    bool warmed_up_ = false;
    bool signal_only_ = false;
};

}  // namespace brackwater
