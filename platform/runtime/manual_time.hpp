#pragma once
// A clock and sleeper for tests: time stands still until the test advances it, and every sleep
// asked for is recorded.
//
//   ManualTime time;
//   ... the task under test sleeps 1 s ...
//   EXPECT_EQ(time.sleeps().back(), 1s);
//   time.advance(1s);    // wakes the sleepers whose deadline has come

#include "platform/runtime/clock.hpp"
#include "platform/runtime/detail/waiter.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform::runtime {

class ManualTime final : public Clock, public Sleeper {
public:
    using Duration = std::chrono::steady_clock::duration;

    // 2023-11-14T22:13:20Z: an arbitrary, realistic wall clock.
    static constexpr std::int64_t default_unix_micros = 1'700'000'000'000'000;

    explicit ManualTime(std::int64_t unix_micros = default_unix_micros);

    std::int64_t unix_micros() const override;
    std::chrono::steady_clock::time_point steady_now() const override;
    std::chrono::nanoseconds since_boot() const override;
    boost::asio::awaitable<void> sleep(Duration duration) override;

    // Moves every clock forward and wakes every sleep that has come due.
    void advance(Duration duration);
    // A machine asleep for `duration`: the wall clock and the time since boot move on, the
    // monotonic clock and every sleep stand still.
    void suspend(Duration duration);
    // Sets the wall clock alone, as a clock adjustment would.
    void set_unix_micros(std::int64_t unix_micros);

    // Every sleep asked for so far, in order.
    std::vector<Duration> sleeps() const;
    // Sleeps still waiting for time to advance.
    std::size_t sleeping() const;

private:
    struct SleepWaiter;

    mutable std::mutex mutex_;
    std::int64_t unix_micros_;
    std::chrono::steady_clock::time_point steady_;
    std::chrono::nanoseconds boot_;
    std::vector<Duration> sleeps_;
    detail::WaitList<detail::ListedWaiter> sleepers_;
};

}  // namespace platform::runtime
