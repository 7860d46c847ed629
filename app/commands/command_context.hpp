#pragma once
// What the commands are given besides their arguments: the shared state, the run time their
// own work (exchange and JSON-RPC clients) runs on, the outside peers, and the engine start-up.

#include "app/state/app_state.hpp"
#include "app/state/peers.hpp"
#include "platform/result/result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

namespace tarnwell::commands {

// Starts an engine for a coin and a leverage already checked to lie in 1..200.
using EngineStarter =
    std::function<boost::asio::awaitable<platform::Result<StartedEngine>>(std::string coin, double max_leverage)>;

struct CommandContext {
    std::shared_ptr<AppState> state;
    boost::asio::any_io_executor executor;
    Peers peers;
    EngineStarter start_engine;
};

}  // namespace tarnwell::commands
