#pragma once
// The four commands that steer the one engine: start, stop, signal-only mode and status.
// They meet in the engine slot and reach the engine only through its command channel.

#include "app/commands/command_context.hpp"
#include "app/dispatcher/dispatcher.hpp"
#include "app/state/app_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

namespace tarnwell::commands {

// Holds the slot across the whole start-up, which the other commands wait for and the reads
// (status, live snapshot) do not; spawns the engine's watcher once the handle is in.
boost::asio::awaitable<Outcome> start_bot(const CommandContext& context, std::string coin, double max_leverage);
// Queues the stop and empties the slot; does not wait for the engine to end.
boost::asio::awaitable<Outcome> stop_bot(AppState& state);
// The end of the process: stop_bot's stop, then the wait until the engine's task has returned,
// its records stored. `stopping` is given the stopped engine's orders in flight first, for an
// end that cannot wait that long to name them. Nothing to do without an engine.
boost::asio::awaitable<void> stop_engine_and_wait(AppState& state,
                                                  std::function<void(std::shared_ptr<const OrdersInFlight>)> stopping);
boost::asio::awaitable<Outcome> set_signal_only(AppState& state, bool enabled);
// {"running":…,"signal_only":…,"coin":…,"uptime_secs":…} from the slot's view: at once, also
// while a start is under way (the engine it starts is not running yet).
boost::asio::awaitable<Outcome> get_status(AppState& state);

}  // namespace tarnwell::commands
