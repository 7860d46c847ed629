#pragma once
// What the application keeps of a running engine: the engine itself lives in its task and is
// reached only through the command channel.

#include "app/state/orders_in_flight.hpp"
#include "core/records/engine_snapshot.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/join_handle.hpp"
#include "platform/runtime/latest.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarnwell {

// One byte to the engine task.
enum class EngineCommand : std::uint8_t { SignalOnlyOff = 0, SignalOnlyOn = 1, Stop = 2 };

inline EngineCommand set_signal_only_command(bool enabled) {
    return enabled ? EngineCommand::SignalOnlyOn : EngineCommand::SignalOnlyOff;
}

inline constexpr std::size_t engine_command_capacity = 16;

struct EngineHandle {
    std::string coin;
    // When the engine task was spawned; also tells this engine's handle from a later one's.
    std::chrono::steady_clock::time_point started;
    platform::runtime::Sender<EngineCommand> commands;  // the channel's only sender
    platform::runtime::LatestReader<brackwater::EngineSnapshot> snapshots;
    bool signal_only = false;
    // The engine task, which returns once the engine has shut down and its records are stored.
    std::optional<platform::runtime::JoinHandle> task{};
    // Kept up to date by the engine task; read by an end of the process that cannot wait longer.
    std::shared_ptr<const OrdersInFlight> orders_in_flight{};
};

// A successful start: the handle for the engine slot and the engine task for its watcher.
struct StartedEngine {
    EngineHandle handle;
    platform::runtime::JoinHandle task;
};

}  // namespace tarnwell
