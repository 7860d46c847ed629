/*
 * Computes ticks from a fixed schedule, not from when the caller asks.
 */
#include "platform/runtime/interval.hpp"

#include <stdexcept>

namespace platform::runtime {

Interval::Interval(const Clock& clock, Sleeper& sleeper, Duration period)
    : clock_(clock), sleeper_(sleeper), period_(period), next_(clock.steady_now()) {
    if (period <= Duration::zero()) {
        throw std::invalid_argument("interval period must be positive");
    }
}

boost::asio::awaitable<Interval::TimePoint> Interval::tick() {
    TimePoint now = clock_.steady_now();
    if (now < next_) {
        co_await sleeper_.sleep(next_ - now);
    }
    // Reached only if the sleep did not throw, so an aborted tick stays due. With period 10, next
    // 10 and now 35, calls return 10, 20 and 30 without sleeping.
    TimePoint due = next_;
    next_ += period_;
    co_return due;
}

}  // namespace platform::runtime
