#pragma once
// The latest-value channel: one publisher, any number of readers, only the newest value kept.
//
// The version starts at 0 and grows by 2 per publish; its low bit is set once the publisher is
// gone. Readers copy the value under a read lock, so a publish never waits for a slow reader's
// work, and the last value stays readable after the publisher is gone.
//
//   auto [publisher, reader] = make_latest(Snapshot{});
//   publisher.publish(next);
//   if (reader.has_changed()) { Snapshot copy = reader.borrow_and_update(); }

#include "platform/runtime/detail/waiter.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace platform::runtime {

namespace detail {

inline constexpr std::uint64_t publisher_gone_bit = 1;

template <typename T>
struct LatestState {
    explicit LatestState(T initial) : value(std::move(initial)) {}

    mutable std::shared_mutex value_lock;
    T value;
    // Written under the exclusive value lock (publish) or atomically (close); read lock-free.
    std::atomic<std::uint64_t> version{0};

    std::mutex waiters_mutex;
    WaitList<ListedWaiter> waiters;

    void wake_readers() {
        std::lock_guard lock(waiters_mutex);
        ListedWaiter::wake_all(waiters);
    }
};

}  // namespace detail

template <typename T>
struct LatestValue;
template <typename T>
LatestValue<T> make_latest(T initial);
template <typename T>
class LatestPublisher;

template <typename T>
class LatestReader {
public:
    // The channel's current version, closed bit included.
    std::uint64_t version() const { return state_->version.load(std::memory_order_acquire); }

    bool is_closed() const { return (version() & detail::publisher_gone_bit) != 0; }

    // True when a value was published since this reader last marked one seen.
    bool has_changed() const { return (version() & ~detail::publisher_gone_bit) != seen_; }

    // A copy of the current value, without marking it seen.
    T value() const {
        std::shared_lock lock(state_->value_lock);
        return state_->value;
    }

    // A copy of the current value, marked seen together with its version.
    T borrow_and_update() {
        std::shared_lock lock(state_->value_lock);
        seen_ = state_->version.load(std::memory_order_relaxed) & ~detail::publisher_gone_bit;
        return state_->value;
    }

    // Waits for a version newer than the one seen and marks it seen; false when the publisher
    // left without publishing anything newer.
    boost::asio::awaitable<bool> changed() {
        detail::ListedWaiter waiter(state_->waiters_mutex, state_->waiters);
        for (;;) {
            {
                std::lock_guard lock(state_->waiters_mutex);
                std::uint64_t current = version();
                if ((current & ~detail::publisher_gone_bit) != seen_) {
                    seen_ = current & ~detail::publisher_gone_bit;
                    co_return true;
                }
                if ((current & detail::publisher_gone_bit) != 0) {
                    co_return false;
                }
                state_->waiters.push_back(&waiter);
            }
            co_await waiter.wait();
            waiter.rearm();
        }
    }

private:
    template <typename>
    friend class LatestPublisher;
    friend LatestValue<T> make_latest<T>(T initial);
    explicit LatestReader(std::shared_ptr<detail::LatestState<T>> state)
        : state_(std::move(state)),
          seen_(state_->version.load(std::memory_order_acquire) & ~detail::publisher_gone_bit) {}

    std::shared_ptr<detail::LatestState<T>> state_;
    std::uint64_t seen_;
};

template <typename T>
class LatestPublisher {
public:
    LatestPublisher(LatestPublisher&&) noexcept = default;
    LatestPublisher& operator=(LatestPublisher&& other) noexcept {
        LatestPublisher moved(std::move(other));
        std::swap(state_, moved.state_);
        return *this;
    }
    LatestPublisher(const LatestPublisher&) = delete;
    LatestPublisher& operator=(const LatestPublisher&) = delete;
    ~LatestPublisher() {
        if (state_) {
            state_->version.fetch_or(detail::publisher_gone_bit, std::memory_order_acq_rel);
            state_->wake_readers();
        }
    }

    void publish(T value) {
        assert(state_);
        {
            std::unique_lock lock(state_->value_lock);
            state_->value = std::move(value);
            state_->version.fetch_add(2, std::memory_order_release);
        }
        state_->wake_readers();
    }

    std::uint64_t version() const { return state_->version.load(std::memory_order_acquire); }

    // A new reader, having seen the current version.
    LatestReader<T> subscribe() const { return LatestReader<T>(state_); }

private:
    friend LatestValue<T> make_latest<T>(T initial);
    explicit LatestPublisher(std::shared_ptr<detail::LatestState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::LatestState<T>> state_;
};

template <typename T>
struct LatestValue {
    LatestPublisher<T> publisher;
    LatestReader<T> reader;
};

template <typename T>
LatestValue<T> make_latest(T initial) {
    auto state = std::make_shared<detail::LatestState<T>>(std::move(initial));
    return LatestValue<T>{LatestPublisher<T>(state), LatestReader<T>(state)};
}

}  // namespace platform::runtime
