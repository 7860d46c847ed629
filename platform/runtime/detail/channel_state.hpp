#pragma once
// Shared state of one multi-producer single-consumer channel. Every field is guarded by `mutex_`
// except the sender count, which only ever falls to zero once.

#include "platform/runtime/detail/ring_buffer.hpp"
#include "platform/runtime/detail/waiter.hpp"

#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::runtime::detail {

inline constexpr std::size_t unbounded_capacity = std::numeric_limits<std::size_t>::max();

enum class PushStatus { pushed, full, closed };

template <typename T>
class ChannelState {
public:
    explicit ChannelState(std::size_t capacity)
        : capacity_(capacity), queue_(capacity == unbounded_capacity ? 0 : capacity) {}

    // A sender parked on a full channel; the consumer moves its value in when room appears.
    class SendWaiter final : public ListedWaiter {
    public:
        SendWaiter(ChannelState& state, T& value)
            : ListedWaiter(state.mutex_, state.blocked_senders_), value(value) {}
        T& value;
        bool delivered = false;
    };

    // The receiving task waiting for a value or the close; also used by a two-channel wait,
    // which links one waiter into both channels.
    template <typename Withdraw>
    class ReceiveWaiter final : public Waiter {
    public:
        explicit ReceiveWaiter(Withdraw withdraw) : withdraw_(std::move(withdraw)) {}

    private:
        void withdraw() noexcept override { withdraw_(this); }
        Withdraw withdraw_;
    };

    void add_sender() { senders_.fetch_add(1, std::memory_order_relaxed); }

    void drop_sender() {
        if (senders_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lock(mutex_);
            wake_receiver();
        }
    }

    void drop_receiver() {
        RingBuffer<T> discarded(0);
        {
            std::lock_guard lock(mutex_);
            receiver_alive_ = false;
            discarded = std::move(queue_);
            while (ListedWaiter* waiter = blocked_senders_.pop_front()) {
                waiter->wake();  // `delivered` stays false: the send fails
            }
        }
        // Queued values are destroyed outside the lock: their destructors may touch other channels.
    }

    bool receiver_gone() const {
        std::lock_guard lock(mutex_);
        return !receiver_alive_;
    }

    bool senders_gone() const { return senders_.load(std::memory_order_acquire) == 0; }

    // Queues the value (moving from it) unless the channel is full or the receiver is gone.
    PushStatus try_push(T& value) {
        std::lock_guard lock(mutex_);
        if (!receiver_alive_) {
            return PushStatus::closed;
        }
        if (!has_room()) {
            return PushStatus::full;
        }
        push(value);
        return PushStatus::pushed;
    }

    // Like try_push, but parks `waiter` in arrival order when full; false means it was parked.
    bool push_or_park(SendWaiter& waiter, PushStatus& status) {
        std::lock_guard lock(mutex_);
        if (!receiver_alive_) {
            status = PushStatus::closed;
            return true;
        }
        if (has_room()) {
            push(waiter.value);
            status = PushStatus::pushed;
            return true;
        }
        blocked_senders_.push_back(&waiter);
        return false;
    }

    // The next value; nullopt when there is none right now.
    std::optional<T> try_take() {
        std::lock_guard lock(mutex_);
        return take();
    }

    // Links the receiving waiter unless a value or the close is already there.
    bool link_receiver(Waiter* waiter) {
        std::lock_guard lock(mutex_);
        if (!queue_.empty() || senders_gone()) {
            return false;
        }
        receiver_waiter_ = waiter;
        return true;
    }

    void unlink_receiver(Waiter* waiter) noexcept {
        std::lock_guard lock(mutex_);
        if (receiver_waiter_ == waiter) {
            receiver_waiter_ = nullptr;
        }
    }

private:
    bool has_room() const {
        // Parked senders go first, so a newcomer never overtakes them.
        return blocked_senders_.empty() && (capacity_ == unbounded_capacity || !queue_.full());
    }

    void push(T& value) {
        if (queue_.full()) {
            queue_.grow();  // only reached when unbounded
        }
        queue_.push(std::move(value));
        wake_receiver();
    }

    std::optional<T> take() {
        if (queue_.empty()) {
            return std::nullopt;
        }
        std::optional<T> value(queue_.pop());
        // Parked senders are let in once half the queue is free, not slot by slot: each wake-up
        // then buys a run of sends instead of one, which matters when tasks sit on other threads.
        if (!blocked_senders_.empty() && queue_.size() <= queue_.capacity() / 2) {
            while (!queue_.full()) {
                ListedWaiter* parked = blocked_senders_.pop_front();
                if (parked == nullptr) {
                    break;
                }
                auto* sender = static_cast<SendWaiter*>(parked);
                queue_.push(std::move(sender->value));
                sender->delivered = true;
                sender->wake();
            }
        }
        return value;
    }

    void wake_receiver() {
        if (receiver_waiter_ != nullptr) {
            std::exchange(receiver_waiter_, nullptr)->wake();
        }
    }

    mutable std::mutex mutex_;
    const std::size_t capacity_;
    RingBuffer<T> queue_;
    std::atomic<std::size_t> senders_{1};
    bool receiver_alive_ = true;
    Waiter* receiver_waiter_ = nullptr;
    WaitList<ListedWaiter> blocked_senders_;
};

}  // namespace platform::runtime::detail
