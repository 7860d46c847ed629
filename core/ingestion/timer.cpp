/*
 * Paces the engine: each pass waits for the interval, compares the wall clock with the time since
 * boot, then sends a tick. A closed channel ends the loop quietly.
 */
#include "core/ingestion/timer.hpp"

#include "platform/log/log.hpp"
#include "platform/runtime/interval.hpp"

#include <cstdlib>
#include <optional>

namespace brackwater::ingestion {
namespace {

constexpr std::string_view kTarget = "brackwater::ingestion::timer";

// The wall clock less the time since boot, which only a step of the wall clock changes (a
// suspend moves both).
std::int64_t wall_offset_us(const platform::runtime::Clock& clock) {
    return clock.unix_micros() - std::chrono::duration_cast<std::chrono::microseconds>(clock.since_boot()).count();
}

}  // namespace

boost::asio::awaitable<void> run_timer(platform::runtime::Sender<EngineEvent> events, TaskTime time) {
    platform::runtime::Interval interval(*time.clock, *time.sleeper, kTickPeriod);
    platform::log::info(kTarget, "Timer task started (100ms interval)");
    std::optional<std::int64_t> offset_us;
    for (;;) {
        co_await interval.tick();
        const std::int64_t offset_now = wall_offset_us(*time.clock);
        // The first pass only sets the baseline, so its step is 0.
        if (!offset_us) offset_us = offset_now;
        const std::int64_t step_us = offset_now - *offset_us;
        if (std::llabs(step_us) > std::chrono::duration_cast<std::chrono::microseconds>(kWallClockStepLimit).count()) {
            platform::log::warn(kTarget, "wall clock stepped; the engine's pacing goes on by the monotonic clock",
                                {{"step_ms", step_us / 1'000}});
            // Moving the baseline makes an 8 s jump warn once. Smaller steps leave it in place and
            // add up: 3 s and 3 s more warn at 6 s.
            offset_us = offset_now;
        }
        // A wall clock before the epoch throws here and ends the task.
        EngineEvent tick = EngineEvent::Tick{wall_clock_us(*time.clock)};
        if (co_await events.send(std::move(tick)) == platform::runtime::SendStatus::closed) co_return;
    }
}

}  // namespace brackwater::ingestion
