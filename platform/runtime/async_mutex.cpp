/*
 * Lets coroutines take turns on a resource, suspending instead of blocking a thread. `lock` yields
 * a Guard whose end calls `unlock`, which passes ownership to the waiter at the front of the list.
 */
#include "platform/runtime/async_mutex.hpp"

#include <utility>

namespace platform::runtime {

AsyncMutex::Guard::Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        if (mutex_ != nullptr) {
            mutex_->unlock();
        }
        mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
}

AsyncMutex::Guard::~Guard() {
    if (mutex_ != nullptr) {
        mutex_->unlock();
    }
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    detail::ListedWaiter waiter(mutex_, waiters_);
    {
        // Held only while the state is examined, and released before the coroutine suspends.
        std::lock_guard lock(mutex_);
        if (!locked_) {
            locked_ = true;
            co_return Guard(this);
        }
        waiters_.push_back(&waiter);
    }
    // Woken only by unlock(), which hands the mutex over still locked.
    co_await waiter.wait();
    co_return Guard(this);
}

void AsyncMutex::unlock() {
    std::lock_guard lock(mutex_);
    if (detail::ListedWaiter* next = waiters_.pop_front()) {
        // `locked_` stays true, so a newcomer cannot slip in before the woken waiter.
        next->wake();
    } else {
        locked_ = false;
    }
}

}  // namespace platform::runtime
