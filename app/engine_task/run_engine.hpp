#pragma once
// The engine task: the only code that touches a running engine. It takes events and commands
// one at a time, looking first at a randomly chosen channel on every pass, until a stop or a
// closed channel, then shuts the engine down.

#include "app/state/engine_handle.hpp"
#include "core/engine/engine.hpp"
#include "core/ingestion/events.hpp"
#include "platform/runtime/channel.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace tarnwell::engine_task {

boost::asio::awaitable<void> run_engine(std::unique_ptr<brackwater::Engine> engine,
                                        platform::runtime::Receiver<brackwater::EngineEvent> events,
                                        platform::runtime::Receiver<EngineCommand> commands);

}  // namespace tarnwell::engine_task
