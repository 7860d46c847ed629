#pragma once
// The engine start-up: from a coin and a leverage to a running engine with its ingestion
// tasks, telemetry writer and engine task. Every error arises before the event channel
// exists, so a failed start leaves nothing running.

#include "app/commands/command_context.hpp"
#include "app/db/database.hpp"
#include "app/state/engine_handle.hpp"
#include "app/state/peers.hpp"
#include "platform/result/result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace tarnwell::engine_task {

boost::asio::awaitable<platform::Result<StartedEngine>> start_engine(boost::asio::any_io_executor executor,
                                                                    Peers peers, std::string coin,
                                                                    double max_leverage,
                                                                    std::shared_ptr<db::Database> store);

// `start_engine` over the given run time, peers and store, as `start_bot` calls it. A start
// first waits for the engine started before it to end: a stopped engine may still be applying
// the outcome of its orders, and the position the new one takes over must come after that.
commands::EngineStarter engine_starter(boost::asio::any_io_executor executor, Peers peers,
                                       std::shared_ptr<db::Database> store);

}  // namespace tarnwell::engine_task
