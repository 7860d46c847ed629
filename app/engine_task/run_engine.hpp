#pragma once
// The engine task: the only code that touches a running engine. It takes events and commands
// one at a time, looking first at a randomly chosen channel on every pass, until a stop or a
// closed channel, then shuts the engine down. A stop while an order of the engine is in flight
// (sent, its fill not yet handled) keeps handling events for a bounded time so that the fill
// is applied and its trade stored; an order still unsettled then is named in an ERROR, left
// to the next engine start, which takes the position as the exchange reports it.

#include "app/state/engine_handle.hpp"
#include "app/state/orders_in_flight.hpp"
#include "core/engine/engine.hpp"
#include "core/ingestion/events.hpp"
#include "platform/runtime/channel.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <vector>

namespace tarnwell::engine_task {

// Within the 3 s the end of the process gives a running engine, leaving time for the store.
inline constexpr std::chrono::milliseconds stop_settle_limit{2000};

struct StopSettling {
    // Kept up to date after every event; the engine's gateway adds each order it sends.
    std::shared_ptr<OrdersInFlight> orders = std::make_shared<OrdersInFlight>();
    // Measured on the engine's own steady clock from when the stop is taken.
    std::chrono::steady_clock::duration limit = stop_settle_limit;
};

// The orders the engine holds whose outcome it has not applied yet: a pending entry (its
// outcome decides whether a position is open) and an exit the exchange has taken.
std::vector<OrderInFlight> orders_in_flight(const brackwater::Engine& engine);

// `settling` has no default: GCC 12 destroys a braced default built in a co_await call twice.
boost::asio::awaitable<void> run_engine(std::unique_ptr<brackwater::Engine> engine,
                                        platform::runtime::Receiver<brackwater::EngineEvent> events,
                                        platform::runtime::Receiver<EngineCommand> commands,
                                        StopSettling settling);

}  // namespace tarnwell::engine_task
