/*
 * Builds a running engine in a fixed order: environment file, exchange client, signer, market,
 * warm-up candles, feeders, account state, engine, telemetry writer and engine task. Steps that
 * can fail come first and return their error; later trouble with account data is logged or leaves
 * a default. The engine, its receivers and the feeders move into the engine task, while the caller
 * gets a handle with the command sender, a snapshot reader and the shared list of orders in
 * flight. The starter at the end wraps this so that each start waits for the engine it started
 * before.
 */
#include "app/engine_task/start_engine.hpp"

#include "app/dotenv/dotenv.hpp"
#include "app/engine_task/account_start.hpp"
#include "app/engine_task/engine_config.hpp"
#include "app/engine_task/recording_gateway.hpp"
#include "app/engine_task/run_engine.hpp"
#include "app/engine_task/trading_key.hpp"
#include "app/engine_task/warmup.hpp"
#include "app/network/network.hpp"
#include "app/telemetry_writer/telemetry_writer.hpp"
#include "app/wallet/wallet.hpp"
#include "core/ingestion/spawn.hpp"
#include "core/orders/client_gateway.hpp"
#include "platform/exchange_client/exchange_client.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/join_handle.hpp"
#include "platform/text/clip.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace tarnwell::engine_task {
namespace {

constexpr std::string_view log_target = "tarnwell_app::engine_task";

using platform::crypto::Address;
using platform::crypto::lower_hex_text;
using platform::exchange::Signer;
using platform::exchange_client::ExchangeClient;
using platform::exchange_client::Market;
using platform::text::clipped;

std::chrono::nanoseconds since_epoch() {
    const auto elapsed = std::chrono::system_clock::now().time_since_epoch();
    // A negative count would become a huge number in the unsigned cast in `now_ms`, so it is
    // refused here.
    if (elapsed.count() < 0) throw std::runtime_error("system clock before epoch");
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch()).count());
}

struct ResolvedMarket {
    Market market;
    std::optional<std::string> dex;  // a HIP-3 DEX's name
};

// Finds the market for a coin name. A name with a colon is looked up on the DEX named before the
// first colon, any other in the default universe. The DEX name is returned too, because the
// account state must later be asked of the same DEX.
boost::asio::awaitable<platform::Result<ResolvedMarket>> resolve_market(ExchangeClient& client,
                                                                        const std::string& coin) {
    if (const auto colon = coin.find(':'); colon != std::string::npos) {
        const std::string dex = coin.substr(0, colon);
        auto dexes = co_await client.perp_dexs();
        if (!dexes) co_return dexes.error();
        std::optional<std::uint32_t> position;
        for (std::size_t i = 0; i < dexes->size(); ++i) {
            if ((*dexes)[i] && (*dexes)[i]->name == dex) {
                // The index in the full list, empty entries counted: in a list of an empty entry
                // followed by "abc", the coin "abc:XYZ" gives position 1. Skipping empties in the
                // count would pass the wrong position to the market query.
                position = static_cast<std::uint32_t>(i);
                break;
            }
        }
        if (!position) co_return platform::make_error("HIP-3 DEX '" + clipped(dex) + "' not found");
        auto markets = co_await client.perp_markets(dex, *position);
        if (!markets) co_return markets.error();
        for (const Market& market : *markets) {
            // Compared with the whole coin, prefix included: "abc:XYZ" matches a market of that
            // name, not one named "XYZ".
            if (market.name == coin) co_return ResolvedMarket{market, dex};
        }
        co_return platform::make_error("coin '" + clipped(coin) + "' not found in HIP-3 DEX '" + clipped(dex) + "'");
    }
    auto markets = co_await client.perp_markets();
    if (!markets) co_return markets.error();
    for (const Market& market : *markets) {
        if (market.name == coin) co_return ResolvedMarket{market, std::nullopt};
    }
    co_return platform::make_error("coin '" + clipped(coin) + "' not found in Hyperliquid perp universe");
}

// Picks the address whose account is read. On Hyperliquid an agent wallet signs for a master
// account that holds the balances and positions, so a stored master address goes before the
// signer's own. Signing is not affected by this choice.
Address data_query_address(db::Database& store, const Signer& signer) {
    if (auto master = wallet::load_master_address(store)) {
        platform::log::info(log_target, "using master wallet for data queries",
                            {{"master", lower_hex_text(*master)}, {"agent", lower_hex_text(signer.address())}});
        return *master;
    }
    platform::log::info(log_target, "no master address stored, using signer address for data queries",
                        {{"address", lower_hex_text(signer.address())}});
    return signer.address();
}

boost::asio::awaitable<void> telemetry_writer_task(
    platform::runtime::LatestReader<brackwater::EngineSnapshot> snapshots, std::shared_ptr<db::Database> store,
    platform::runtime::Receiver<brackwater::TelemetryRecord> records, std::string coin) {
    // The clock and the sleeper live in this coroutine's frame, so they last until the awaited
    // writer has returned.
    const platform::runtime::SystemClock clock;
    platform::runtime::TimerSleeper sleeper;
    co_await run_telemetry_writer(std::move(snapshots), std::move(store), std::move(records), std::move(coin), clock,
                                  sleeper);
}

// The engine task; its feeders end with it, their connections closed, rather than at their
// next send into the closed channel. It returns once the telemetry writer has stored the
// records the engine left (the engine's end closed their channel): the process's end waits
// for it.
boost::asio::awaitable<void> engine_task(std::unique_ptr<brackwater::Engine> engine,
                                         platform::runtime::Receiver<brackwater::EngineEvent> events,
                                         platform::runtime::Receiver<EngineCommand> commands,
                                         brackwater::ingestion::FeedTasks feeds,
                                         platform::runtime::JoinHandle telemetry_writer,
                                         std::shared_ptr<OrdersInFlight> orders_in_flight) {
    // Built apart from the co_await: GCC 12 destroys a braced temporary inside one twice.
    StopSettling settling{.orders = std::move(orders_in_flight)};
    // The feeders must still run during this await, because the settling after a stop depends on
    // the fills they deliver. It returns with the engine destroyed, which the join below needs:
    // with the engine alive the telemetry channel would stay open and the writer would keep
    // waiting.
    co_await run_engine(std::move(engine), std::move(events), std::move(commands), std::move(settling));
    feeds.cancel();
    (void)co_await telemetry_writer.join();
}

// The task of the engine a starter started last.
struct LastEngine {
    // Guards `task`. It is held only to copy or store the handle, not across a `co_await`, where
    // it would block other starts or be released on another thread.
    std::mutex mutex;
    std::optional<platform::runtime::JoinHandle> task;
};

// Runs `start_engine` after the previous engine task has ended, then remembers the new task for
// the next call. How the previous task ended does not matter: the result of its join is dropped
// and the start goes ahead.
boost::asio::awaitable<platform::Result<StartedEngine>> start_after_last(std::shared_ptr<LastEngine> last,
                                                                        boost::asio::any_io_executor executor,
                                                                        Peers peers, std::string coin,
                                                                        double max_leverage,
                                                                        std::shared_ptr<db::Database> store) {
    std::optional<platform::runtime::JoinHandle> previous;
    {
        std::lock_guard lock(last->mutex);
        previous = last->task;
    }
    if (previous && !previous->is_finished()) {
        platform::log::info(log_target, "waiting for the stopped engine to settle its orders");
        (void)co_await previous->join();
    }
    auto started = co_await start_engine(std::move(executor), std::move(peers), std::move(coin), max_leverage,
                                         std::move(store));
    // After a failed start the old handle stays in place. Its task has finished by then, so the
    // next start does not wait for it.
    if (started) {
        std::lock_guard lock(last->mutex);
        last->task = started->task;
    }
    co_return started;
}

}  // namespace

boost::asio::awaitable<platform::Result<StartedEngine>> start_engine(boost::asio::any_io_executor executor,
                                                                    Peers peers, std::string coin,
                                                                    double max_leverage,
                                                                    std::shared_ptr<db::Database> store) {
    const auto base = dotenv::base_directory();
    platform::log::info(log_target, "starting engine",
                        {{"coin", coin}, {"max_leverage", max_leverage}, {"base_dir", base.string()}});
    // Must come before `trading_key`, which takes PRIVATE_KEY from the environment.
    dotenv::apply_file(base);

    const Network network = is_testnet() ? Network::Testnet : Network::Mainnet;
    auto created = ExchangeClient::create(executor, exchange_network(network), peers.exchange(network));
    if (!created) co_return created.error();
    std::shared_ptr<ExchangeClient> client = std::move(created).value();

    // Settled before any market request, so a malformed key ends the start without network traffic
    // to resolve the coin.
    auto signer = trading_key(*store);
    if (!signer) co_return signer.error();

    auto resolved = co_await resolve_market(*client, coin);
    if (!resolved) co_return resolved.error();
    const Market market = resolved->market;
    platform::log::info(log_target, "resolved asset index",
                        {{"coin", coin}, {"asset_index", market.asset_index}, {"sz_decimals", market.sz_decimals}});
    // Perpetual prices carry 6 - szDecimals decimals: more than 6 size decimals has no price tick.
    if (market.sz_decimals < 0 || market.sz_decimals > 6) {
        co_return platform::make_error("market " + coin + " has unsupported size decimals " +
                                       std::to_string(market.sz_decimals));
    }

    // From here on nothing fails: the feeders run and the engine starts. The live feed takes
    // each interval's candles from just after the last one the warm-up took.
    std::array<WarmupCandles, 4> warmup;
    brackwater::ingestion::CandleMarks warmed;
    // Read once, so that all four timeframes are fetched against the same instant although the
    // requests run one after another.
    const std::uint64_t warmup_now = now_ms();
    for (std::size_t i = 0; i < warmup_timeframes.size(); ++i) {
        warmup[i] = co_await fetch_warmup_closes(*client, coin, warmup_timeframes[i], warmup_now);
        // The index ties a timeframe to its mark: slot i of the marks belongs to entry i of
        // `warmup_timeframes`.
        warmed.close_ms[i] = warmup[i].last_close_ms;
    }
    // The feeders begin sending while the engine is still being built. Their events wait here,
    // with room for 1024, until the engine task reads them.
    platform::runtime::BoundedChannel<brackwater::EngineEvent> events(1024);
    const Address account = data_query_address(*store, **signer);
    brackwater::ingestion::FeedTasks feeds = brackwater::ingestion::spawn(
        executor, std::move(events.sender), account, client, coin, network == Network::Testnet,
        peers.exchange_liveness, peers.exchange_ws_opens, warmed);

    // Stays empty when the request fails. The start then goes on with an equity of 0 before the
    // spot lookup and adopts no position.
    std::optional<platform::exchange_client::ClearinghouseState> account_state;
    if (auto state = co_await client->clearinghouse_state(lower_hex_text(account), resolved->dex)) {
        account_state = std::move(state).value();
    } else {
        platform::log::warn(log_target, "failed to fetch account state", {{"error", state.message()}});
    }
    double equity = account_state ? account_equity(*account_state) : 0.0;
    // The spot balance is a fallback, not an addition: with 5 in the perpetual account and 250
    // USDC in spot the equity is 5, with 0 and 250 it is 250. If the spot request fails or finds
    // no USDC, it stays 0.
    if (equity == 0.0) {
        if (auto spot = co_await client->spot_clearinghouse_state(lower_hex_text(account))) {
            if (const auto usdc = spot_usdc(*spot)) {
                platform::log::info(log_target, "using spot USDC balance as initial equity", {{"spot_usdc", *usdc}});
                equity = *usdc;
            }
        }
    }
    platform::log::info(log_target, "fetched account equity", {{"initial_equity", equity}});

    // Unbounded, so a slow writer does not hold the engine up when it leaves a record.
    platform::runtime::UnboundedChannel<brackwater::TelemetryRecord> telemetry;
    const brackwater::EngineConfig config = engine_config_for(max_leverage);
    // One list with three holders: the gateway adds to it, the engine task replaces its contents
    // and the returned handle lets others read it.
    auto in_flight = std::make_shared<OrdersInFlight>();
    brackwater::OrderManager orders(order_manager_settings(
        coin, recording_gateway(brackwater::make_client_gateway(client, *signer), in_flight), market, account));
    brackwater::NotifierSetup notifier{executor, {peers.ntfy_base, peers.ntfy_trust}};
    auto engine = std::make_unique<brackwater::Engine>(config, false, std::move(orders), std::move(telemetry.sender),
                                                       coin, std::move(notifier));
    engine->set_equity(equity);

    if (account_state) {
        const auto position = open_position(*account_state, coin);
        // Two layers are tested here. An error means the position could not be read, and an empty
        // optional means there is none; only a filled one is adopted.
        if (!position) {
            platform::log::warn(log_target, "open position unreadable — adopting none", {{"error", position.message()}});
        } else if (*position) {
            // Stamped on the exchange's clock, as the fill that will close it.
            engine->adopt_startup_position((*position)->direction, (*position)->entry_price, (*position)->size,
                                           brackwater::micros_from_ms(account_state->time).value_or(0),
                                           config.stop_bps);
        }
    }

    // The arguments follow the order of `warmup_timeframes`; a change to that order must be made
    // here too.
    engine->warm_up_rsi(warmup[0].closes, warmup[1].closes, warmup[2].closes, warmup[3].closes);

    // Both readers are taken now because the engine is moved into its task below and cannot be
    // reached from here afterwards.
    auto writer_snapshots = engine->subscribe_snapshots();
    auto handle_snapshots = engine->subscribe_snapshots();
    // Spawned before the engine task, which takes this join handle to wait for the last records.
    auto writer = platform::runtime::spawn(
        executor, telemetry_writer_task(std::move(writer_snapshots), store, std::move(telemetry.receiver), coin));

    platform::runtime::BoundedChannel<EngineCommand> commands(engine_command_capacity);
    // Also the engine's identity: the watcher compares this instant with the one in the slot
    // before it clears it.
    const auto started = std::chrono::steady_clock::now();
    auto task = platform::runtime::spawn(executor, engine_task(std::move(engine), std::move(events.receiver),
                                                               std::move(commands.receiver), std::move(feeds),
                                                               std::move(writer), in_flight));
    // Braced initialisers are evaluated left to right, so the handle copies `task` before the last
    // member moves from it. Swapping the two would leave the handle with a moved-from task.
    co_return StartedEngine{EngineHandle{std::move(coin), started, std::move(commands.sender),
                                         std::move(handle_snapshots), false, task, std::move(in_flight)},
                            std::move(task)};
}

commands::EngineStarter engine_starter(boost::asio::any_io_executor executor, Peers peers,
                                       std::shared_ptr<db::Database> store) {
    // Shared by all calls of this one starter. Another starter has its own record, so the two
    // would not wait for each other's engines.
    auto last = std::make_shared<LastEngine>();
    return [executor = std::move(executor), peers = std::move(peers), store = std::move(store), last](
               std::string coin, double max_leverage) {
        // The captures are passed as copies, so the starter can be called again, and the coroutine
        // owns its arguments even if the starter is destroyed while it waits.
        return start_after_last(last, executor, peers, std::move(coin), max_leverage, store);
    };
}

}  // namespace tarnwell::engine_task
