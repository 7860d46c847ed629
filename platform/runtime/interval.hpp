#pragma once
// A periodic timer. The first tick is due at once; a task that falls behind gets the ticks it
// missed back to back until it is on schedule again; no tick is skipped.

#include "platform/runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace platform::runtime {

class Interval {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    // `clock` and `sleeper` must outlive the interval. `period` must be positive.
    Interval(const Clock& clock, Sleeper& sleeper, Duration period);

    // Waits for the next tick and returns the instant it was due. A cancelled tick is not lost.
    boost::asio::awaitable<TimePoint> tick();

    Duration period() const { return period_; }

private:
    const Clock& clock_;
    Sleeper& sleeper_;
    Duration period_;
    TimePoint next_;
};

}  // namespace platform::runtime
