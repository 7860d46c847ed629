#pragma once
// Time as tasks see it, injected so that back-off and timeouts can be tested in milliseconds.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace platform::runtime {

class Clock {
public:
    virtual ~Clock() = default;
    // Wall clock, microseconds since the Unix epoch (negative before it).
    virtual std::int64_t unix_micros() const = 0;
    // Monotonic time, for deadlines and periods; it stands still while the machine sleeps.
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
    // Time since boot, counted on while the machine sleeps (Linux CLOCK_BOOTTIME): how much
    // time passed in the world, which a suspend does not hide.
    virtual std::chrono::nanoseconds since_boot() const = 0;
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Suspends the calling task for at least `duration`; cancellable.
    virtual boost::asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration) = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t unix_micros() const override;
    std::chrono::steady_clock::time_point steady_now() const override;
    std::chrono::nanoseconds since_boot() const override;
};

// Sleeps on an Asio timer of the calling task's executor.
class TimerSleeper final : public Sleeper {
public:
    boost::asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration) override;
};

}  // namespace platform::runtime
