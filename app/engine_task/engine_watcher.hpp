#pragma once
// The engine watcher: waits for an engine task to end and frees the engine slot, unless a
// later start has already put another engine's handle there.

#include "app/state/app_state.hpp"
#include "platform/runtime/join_handle.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace tarnwell::engine_task {

// `engine_started` is the `started` instant of the watched engine's handle, which tells its
// handle from a later one without keeping the engine's command channel open. An engine task
// that ended by an exception is logged as ERROR and its handle removed too, so a dead
// engine never looks like a running one.
boost::asio::awaitable<void> engine_watcher(std::shared_ptr<AppState> state, platform::runtime::JoinHandle task,
                                            std::chrono::steady_clock::time_point engine_started);

}  // namespace tarnwell::engine_task
