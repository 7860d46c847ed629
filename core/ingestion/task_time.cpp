/*
 * Supplies a task's system clock and sleeper, and reads wall time as unsigned counts, with
 * milliseconds rounded down from microseconds.
 */
#include "core/ingestion/task_time.hpp"

#include <stdexcept>

namespace brackwater::ingestion {

TaskTime TaskTime::system() {
    return {std::make_shared<platform::runtime::SystemClock>(), std::make_shared<platform::runtime::TimerSleeper>()};
}

std::uint64_t wall_clock_us(const platform::runtime::Clock& clock) {
    const std::int64_t micros = clock.unix_micros();
    // Cast to unsigned, a negative time would wrap to a huge one.
    if (micros < 0) throw std::runtime_error("system clock before epoch");
    return static_cast<std::uint64_t>(micros);
}

std::uint64_t wall_clock_ms(const platform::runtime::Clock& clock) { return wall_clock_us(clock) / 1'000; }

}  // namespace brackwater::ingestion
