#pragma once
// A mutex for coroutine tasks: waiting for it suspends the task, not the thread, and waiters get
// the lock in the order they asked for it (the lock passes straight to the next in line).
//
//   auto guard = co_await mutex.lock();   // unlocked when `guard` goes

#include "platform/runtime/detail/waiter.hpp"

#include <boost/asio/awaitable.hpp>

#include <mutex>

namespace platform::runtime {

class AsyncMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        AsyncMutex* mutex_;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // A cancelled lock() never acquires the mutex, nor holds up those queued behind it.
    boost::asio::awaitable<Guard> lock();

private:
    void unlock();

    std::mutex mutex_;
    bool locked_ = false;
    detail::WaitList<detail::ListedWaiter> waiters_;
};

}  // namespace platform::runtime
