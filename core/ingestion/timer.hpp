#pragma once
// The engine's 100 ms clock: one Tick per period, stamped with the wall clock when built.
// Ticks that fell due while a send waited for room follow back to back; none is skipped. The
// period runs on the monotonic clock, so a step of the wall clock neither stops nor rushes the
// ticks; a step of more than a few seconds is logged once.

#include "core/ingestion/events.hpp"
#include "core/ingestion/task_time.hpp"
#include "platform/runtime/channel.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace brackwater::ingestion {

inline constexpr std::chrono::milliseconds kTickPeriod{100};
// A wall clock that moves this much more or less than the time since boot has been stepped.
inline constexpr std::chrono::seconds kWallClockStepLimit{5};

// Runs until a send finds the engine gone, then ends without a log.
boost::asio::awaitable<void> run_timer(platform::runtime::Sender<EngineEvent> events, TaskTime time);

}  // namespace brackwater::ingestion
