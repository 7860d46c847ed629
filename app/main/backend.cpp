/*
 * Ties the store, the shared state, the command table and the price feed to one io_context, run by
 * a pool of worker threads. Commands enter through the shell's dispatcher; prices go from the feed
 * to its publisher, whose reader the state holds. The engine is stopped from a thread outside the
 * pool, which blocks until the coroutine reports back or the limit passes.
 */
#include "app/main/backend.hpp"

#include "app/commands/command_table.hpp"
#include "app/commands/engine/engine_commands.hpp"
#include "app/commands/shell_bridge.hpp"
#include "app/db/waiting_trades_task.hpp"
#include "app/market_feed/market_feed.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <future>
#include <mutex>

namespace tarnwell::app_main {

Backend::Backend(std::shared_ptr<db::Database> store, Peers peers, const StarterFactory& make_starter)
    : work_(io_.get_executor()), peers_(std::move(peers)) {
    auto channel = platform::runtime::make_latest(MidPrices{});
    mid_price_publisher_ = std::make_shared<MidPricePublisher>(std::move(channel.publisher));
    // Only queued here, since no worker runs yet. The store is passed as a copy because the state
    // takes the pointer itself on the next line.
    boost::asio::co_spawn(io_, db::write_waiting_trades(store, clock_, sleeper_), boost::asio::detached);
    state_ = std::make_shared<AppState>(std::move(store), std::move(channel.reader));

    dispatcher_ = std::make_unique<Dispatcher>(io_.get_executor());
    commands::register_commands(*dispatcher_,
                                commands::CommandContext{state_, io_.get_executor(), peers_, make_starter(io_.get_executor())});

    // hardware_concurrency() may return 0, and the maximum still gives two workers then. They
    // start last, when the members their tasks use are set.
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { io_.run(); });
}

Backend::~Backend() {
    // stop() makes run() return without finishing queued work, and the joins must come before the
    // members those tasks use are destroyed.
    work_.reset();
    io_.stop();
    for (auto& worker : workers_) worker.join();
}

platform::shell::Dispatcher Backend::shell_dispatcher() {
    return [this](platform::shell::Invocation& invocation) {
        return commands::dispatch_from_shell(*dispatcher_, invocation);
    };
}

platform::shell::SetupHook Backend::setup_hook() {
    return [this](platform::shell::Shell& shell) {
        // The feed takes the publisher with it, so a second call of the hook finds none and starts
        // no second feed.
        if (!mid_price_publisher_) return;
        market_feed::MarketFeed feed{
            market_feed::exchange_streams(io_.get_executor(), peers_), std::move(*mid_price_publisher_),
            [&shell](const MidPrices& prices) {
                shell.emit_newest("market-prices", [&prices] { return to_json(prices); });
            },
            std::make_shared<platform::runtime::TimerSleeper>()};
        mid_price_publisher_.reset();
        boost::asio::co_spawn(io_, market_feed::run_market_feed(std::move(feed)), boost::asio::detached);
    };
}

void Backend::stop_engine(std::chrono::steady_clock::duration limit) {
    // Shared with the completion handler, which may still set it after this call has timed out and
    // returned.
    auto stopped = std::make_shared<std::promise<void>>();
    auto done = stopped->get_future();
    auto keep = [this](std::shared_ptr<const OrdersInFlight> orders) {
        // The coroutine stores the orders from a worker while this thread may be reading them
        // after a timeout, hence the lock on both sides.
        std::lock_guard lock(stopping_mutex_);
        stopping_orders_ = std::move(orders);
    };
    boost::asio::co_spawn(io_, commands::stop_engine_and_wait(*state_, std::move(keep)),
                          [stopped](const std::exception_ptr&) { stopped->set_value(); });
    if (done.wait_for(limit) == std::future_status::ready) return;
    std::lock_guard lock(stopping_mutex_);
    if (!stopping_orders_) return;
    name_unsettled(stopping_orders_->list(), "tarnwell_app::engine_task",
                   "order unsettled when the process ended: its outcome is left to the exchange, the next engine "
                   "start takes the position the exchange reports");
}

}  // namespace tarnwell::app_main
