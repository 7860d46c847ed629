#pragma once
// The application backend as the window shell meets it: the run time with its worker threads,
// the shared state, the command table behind the shell's dispatcher, and the setup hook that
// starts the market price feed. The store's waiting closed trades are written from its run
// time for the life of the process, whether an engine runs or not.

#include "app/commands/command_context.hpp"
#include "app/dispatcher/dispatcher.hpp"
#include "app/state/app_state.hpp"
#include "app/state/peers.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/shell/shell.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwell::app_main {

class Backend {
public:
    // Makes the engine start-up for the backend's run time.
    using StarterFactory = std::function<commands::EngineStarter(boost::asio::any_io_executor)>;

    Backend(std::shared_ptr<db::Database> store, Peers peers, const StarterFactory& make_starter);
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    const std::shared_ptr<AppState>& state() const { return state_; }

    // For the shell's configuration.
    platform::shell::Dispatcher shell_dispatcher();
    // Starts the market price feed on the run time, emitting "market-prices" through the shell.
    platform::shell::SetupHook setup_hook();

    // Stops a running engine and waits, at most `limit`, for it to end with its records stored;
    // an order it still has in flight then is named in an ERROR. Not on a thread of the run time.
    void stop_engine(std::chrono::steady_clock::duration limit);

private:
    // Before the run time: its tasks use them until it is gone.
    platform::runtime::SystemClock clock_;
    platform::runtime::TimerSleeper sleeper_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
    Peers peers_;
    std::shared_ptr<MidPricePublisher> mid_price_publisher_;
    std::shared_ptr<AppState> state_;
    std::unique_ptr<Dispatcher> dispatcher_;
    // The orders in flight of the engine the end of the process stops.
    std::mutex stopping_mutex_;
    std::shared_ptr<const OrdersInFlight> stopping_orders_;
};

}  // namespace tarnwell::app_main
