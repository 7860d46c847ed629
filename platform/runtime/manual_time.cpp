/*
 * Keeps a wall clock, a monotonic clock and a time since boot that move only when told to, all
 * under one mutex. sleep() logs the request, links a waiter with its deadline into the sleeper
 * list and suspends; advance() moves the clocks, then unlinks and wakes the waiters that have come
 * due. suspend() and set_unix_micros() leave the monotonic clock alone, so they wake nobody.
 */
#include "platform/runtime/manual_time.hpp"

namespace platform::runtime {

struct ManualTime::SleepWaiter final : detail::ListedWaiter {
    SleepWaiter(ManualTime& time, std::chrono::steady_clock::time_point deadline)
        : ListedWaiter(time.mutex_, time.sleepers_), deadline(deadline) {}
    std::chrono::steady_clock::time_point deadline;
};

ManualTime::ManualTime(std::int64_t unix_micros)
    : unix_micros_(unix_micros),
      steady_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)),
      boot_(std::chrono::hours(1)) {}

std::int64_t ManualTime::unix_micros() const {
    std::lock_guard lock(mutex_);
    return unix_micros_;
}

std::chrono::steady_clock::time_point ManualTime::steady_now() const {
    std::lock_guard lock(mutex_);
    return steady_;
}

std::chrono::nanoseconds ManualTime::since_boot() const {
    std::lock_guard lock(mutex_);
    return boot_;
}

boost::asio::awaitable<void> ManualTime::sleep(Duration duration) {
    std::unique_lock lock(mutex_);
    // Logged before the zero test, so a sleep that returns at once is recorded too.
    sleeps_.push_back(duration);
    if (duration <= Duration::zero()) {
        co_return;
    }
    SleepWaiter waiter(*this, steady_ + duration);
    sleepers_.push_back(&waiter);
    // advance() takes this mutex to wake the waiter, so it must be free before the coroutine
    // suspends.
    lock.unlock();
    co_await waiter.wait();
}

void ManualTime::advance(Duration duration) {
    std::lock_guard lock(mutex_);
    steady_ += duration;
    boot_ += duration;
    // The cast drops fractions of a microsecond on each call: two advances of 600 ns add nothing
    // to the wall clock.
    unix_micros_ += std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    detail::ListedWaiter* waiter = sleepers_.front();
    while (waiter != nullptr) {
        // Read before the waiter is unlinked and woken, so the walk does not depend on its hook
        // afterwards.
        detail::ListedWaiter* next = waiter->hook.next;
        if (static_cast<SleepWaiter*>(waiter)->deadline <= steady_) {
            sleepers_.remove(waiter);
            waiter->wake();
        }
        waiter = next;
    }
}

void ManualTime::suspend(Duration duration) {
    std::lock_guard lock(mutex_);
    boot_ += duration;
    unix_micros_ += std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

void ManualTime::set_unix_micros(std::int64_t unix_micros) {
    std::lock_guard lock(mutex_);
    unix_micros_ = unix_micros;
}

std::vector<ManualTime::Duration> ManualTime::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

std::size_t ManualTime::sleeping() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (auto* waiter = sleepers_.front(); waiter != nullptr; waiter = waiter->hook.next) {
        ++count;
    }
    return count;
}

}  // namespace platform::runtime
