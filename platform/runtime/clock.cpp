/*
 * Backs the clock and sleeper interfaces with the system's own clocks and an Asio timer.
 */
#include "platform/runtime/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <time.h>

namespace platform::runtime {

std::int64_t SystemClock::unix_micros() const {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
}

std::chrono::steady_clock::time_point SystemClock::steady_now() const {
    return std::chrono::steady_clock::now();
}

std::chrono::nanoseconds SystemClock::since_boot() const {
    // Seconds and nanoseconds are added as durations, so 2 s and 500 ns give 2,000,000,500 ns.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

boost::asio::awaitable<void> TimerSleeper::sleep(std::chrono::steady_clock::duration duration) {
    // The timer lives in the coroutine frame, so it lasts exactly as long as the wait; a cancelled
    // wait throws out of the co_await.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace platform::runtime
