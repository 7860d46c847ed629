#pragma once
// Multi-producer single-consumer channels. Unlike Asio's experimental channels, a closed
// channel still hands out everything queued before the close.
//
//   auto [tx, rx] = BoundedChannel<Event>(1024);
//   co_await tx.send(event);             // waits while full; SendStatus::closed once rx is gone
//   std::optional<Event> e = co_await rx.recv();   // nullopt once every sender is gone and drained
//
// The last Sender dropped closes the channel; the Receiver dropped makes every send fail and
// wakes the senders parked on a full channel. Senders may live on other threads than the
// receiver. A cancelled recv takes nothing; a cancelled send queues nothing (it throws
// operation_aborted and its value is dropped). As with Asio's I/O objects, the Sender or
// Receiver must outlive the operation awaited on it.
//
// GCC 12 destroys a braced aggregate temporary twice when it is built inside a co_await
// expression (`co_await tx.send(Event{..., std::string(...)})`): build such a value in a named
// variable first and move it in.

#include "platform/runtime/detail/channel_state.hpp"
#include "platform/runtime/detail/waiter.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace platform::runtime {

enum class SendStatus { delivered, closed };
enum class TrySendStatus { delivered, full, closed };
enum class TryRecvStatus { received, empty, closed };

template <typename T>
struct TryRecv {
    TryRecvStatus status;
    std::optional<T> value;  // set when received
};

template <typename T>
struct BoundedChannel;
template <typename T>
struct UnboundedChannel;

namespace detail {
struct ReceiverAccess;

// Receives that found something ready in a row; past the budget the receiving task yields once
// before it looks again, so a flooded channel cannot hog its worker thread.
class ReceiveBudget {
public:
    static constexpr std::uint32_t limit = 128;
    bool spend() {
        if (++used_ < limit) {
            return false;
        }
        used_ = 0;
        return true;
    }
    void refill() { used_ = 0; }

private:
    std::uint32_t used_ = 0;
};
}  // namespace detail

template <typename T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            state_->add_sender();
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        Sender copy(other);
        std::swap(state_, copy.state_);
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        Sender moved(std::move(other));
        std::swap(state_, moved.state_);
        return *this;
    }
    ~Sender() {
        if (state_) {
            state_->drop_sender();
        }
    }

    // Queues the value, waiting while the channel is full. Parked senders are served in arrival
    // order, ahead of newcomers, once half the queue is free again.
    boost::asio::awaitable<SendStatus> send(T value) {
        assert(state_);
        typename detail::ChannelState<T>::SendWaiter waiter(*state_, value);
        detail::PushStatus status{};
        if (state_->push_or_park(waiter, status)) {
            co_return status == detail::PushStatus::pushed ? SendStatus::delivered : SendStatus::closed;
        }
        co_await waiter.wait();
        co_return waiter.delivered ? SendStatus::delivered : SendStatus::closed;
    }

    // Never waits. The value is moved from only when delivered.
    TrySendStatus try_send(T&& value) { return to_status(state_->try_push(value)); }
    TrySendStatus try_send(const T& value) {
        T copy(value);
        return to_status(state_->try_push(copy));
    }

    // True once the receiver is gone: every send fails from then on.
    bool is_closed() const { return state_->receiver_gone(); }

private:
    friend struct BoundedChannel<T>;
    friend struct UnboundedChannel<T>;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    static TrySendStatus to_status(detail::PushStatus status) {
        switch (status) {
            case detail::PushStatus::pushed: return TrySendStatus::delivered;
            case detail::PushStatus::full: return TrySendStatus::full;
            case detail::PushStatus::closed: break;
        }
        return TrySendStatus::closed;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        Receiver moved(std::move(other));
        std::swap(state_, moved.state_);
        std::swap(budget_, moved.budget_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (state_) {
            state_->drop_receiver();
        }
    }

    // The next value; nullopt once every sender is gone and everything queued was received.
    // One receive at a time.
    boost::asio::awaitable<std::optional<T>> recv() {
        assert(state_);
        if (budget_.spend()) {
            co_await boost::asio::post(boost::asio::use_awaitable);
        }
        auto waiter = make_waiter();
        for (;;) {
            if (std::optional<T> value = state_->try_take()) {
                co_return value;
            }
            if (state_->senders_gone()) {
                // A last send may have landed after the look above; it happened before the close.
                co_return state_->try_take();
            }
            if (!state_->link_receiver(&waiter)) {
                continue;  // something arrived meanwhile
            }
            budget_.refill();
            co_await waiter.wait();
            waiter.rearm();
        }
    }

    TryRecv<T> try_recv() {
        assert(state_);
        if (std::optional<T> value = state_->try_take()) {
            return {TryRecvStatus::received, std::move(value)};
        }
        if (!state_->senders_gone()) {
            return {TryRecvStatus::empty, std::nullopt};
        }
        if (std::optional<T> value = state_->try_take()) {
            return {TryRecvStatus::received, std::move(value)};
        }
        return {TryRecvStatus::closed, std::nullopt};
    }

    // True once every sender is gone; values queued before may still be waiting.
    bool is_closed() const { return state_->senders_gone(); }

private:
    friend struct detail::ReceiverAccess;
    friend struct BoundedChannel<T>;
    friend struct UnboundedChannel<T>;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    auto make_waiter() {
        auto withdraw = [state = state_.get()](detail::Waiter* self) noexcept {
            state->unlink_receiver(self);
        };
        return typename detail::ChannelState<T>::template ReceiveWaiter<decltype(withdraw)>(withdraw);
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
    detail::ReceiveBudget budget_;
};

// A channel of at most `capacity` queued values (capacity >= 1).
template <typename T>
struct BoundedChannel {
    explicit BoundedChannel(std::size_t capacity)
        : BoundedChannel(make_state(capacity)) {}

    Sender<T> sender;
    Receiver<T> receiver;

private:
    explicit BoundedChannel(const std::shared_ptr<detail::ChannelState<T>>& state)
        : sender(state), receiver(state) {}

    static std::shared_ptr<detail::ChannelState<T>> make_state(std::size_t capacity) {
        if (capacity == 0 || capacity == detail::unbounded_capacity) {
            throw std::invalid_argument("channel capacity must be between 1 and SIZE_MAX - 1");
        }
        return std::make_shared<detail::ChannelState<T>>(capacity);
    }
};

// A channel whose sends never wait: its queue grows as needed.
template <typename T>
struct UnboundedChannel {
    UnboundedChannel() : UnboundedChannel(std::make_shared<detail::ChannelState<T>>(detail::unbounded_capacity)) {}

    Sender<T> sender;
    Receiver<T> receiver;

private:
    explicit UnboundedChannel(const std::shared_ptr<detail::ChannelState<T>>& state)
        : sender(state), receiver(state) {}
};

}  // namespace platform::runtime
