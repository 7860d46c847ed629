#pragma once
// The clock and sleeper an ingestion task runs on: the system's in production, a manual one
// in tests so that periods and back-off series take milliseconds.

#include "platform/runtime/clock.hpp"

#include <cstdint>
#include <memory>

namespace brackwater::ingestion {

struct TaskTime {
    std::shared_ptr<const platform::runtime::Clock> clock;
    std::shared_ptr<platform::runtime::Sleeper> sleeper;

    static TaskTime system();
};

// Wall clock since the Unix epoch; throws "system clock before epoch" when it reads earlier.
std::uint64_t wall_clock_us(const platform::runtime::Clock& clock);
std::uint64_t wall_clock_ms(const platform::runtime::Clock& clock);

}  // namespace brackwater::ingestion
