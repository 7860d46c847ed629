#pragma once
// `get_live_snapshot`: the running engine's latest snapshot as a flat record of 23 values, the
// engine's enums as their variant names, or null when no engine is in the slot.

#include "app/dispatcher/dispatcher.hpp"
#include "app/state/app_state.hpp"
#include "core/records/engine_snapshot.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace tarnwell::commands {

// The record's JSON text, keys in their fixed order; non-finite numbers as null.
std::string live_snapshot_json(const brackwater::EngineSnapshot& snapshot);

boost::asio::awaitable<Outcome> get_live_snapshot(AppState& state);

}  // namespace tarnwell::commands
