#pragma once
// Waits on two receivers of one task at once, looking at them in random order on every pass:
// a flood on one cannot starve the other, and when both have something each wins half the time.
//
//   auto next = co_await select2(events, commands, random);
//   if (next.index() == 0) { std::optional<Event>& event = std::get<0>(next); ... }
//
// The result says which receiver yielded, with its value or nullopt for "closed and drained".
// Only the chosen receive takes anything: the other channel keeps its values, also when the wait
// is cancelled.

#include "platform/runtime/channel.hpp"
#include "platform/runtime/detail/channel_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <random>
#include <utility>
#include <variant>

namespace platform::runtime {

template <typename A, typename B>
using Selected = std::variant<std::optional<A>, std::optional<B>>;

namespace detail {

struct ReceiverAccess {
    template <typename T>
    static ChannelState<T>& state(Receiver<T>& receiver) { return *receiver.state_; }
    template <typename T>
    static ReceiveBudget& budget(Receiver<T>& receiver) { return receiver.budget_; }
};

// A value, or an empty optional for "closed and drained"; nothing when the channel is idle.
template <typename T>
std::optional<std::optional<T>> poll(ChannelState<T>& state) {
    if (std::optional<T> value = state.try_take()) {
        return std::optional<std::optional<T>>(std::in_place, std::move(value));
    }
    if (state.senders_gone()) {
        return std::optional<std::optional<T>>(std::in_place, state.try_take());
    }
    return std::nullopt;
}

}  // namespace detail

template <typename A, typename B, std::uniform_random_bit_generator Random>
boost::asio::awaitable<Selected<A, B>> select2(Receiver<A>& first, Receiver<B>& second, Random& random) {
    auto& a = detail::ReceiverAccess::state(first);
    auto& b = detail::ReceiverAccess::state(second);
    auto& budget = detail::ReceiverAccess::budget(first);
    if (budget.spend()) {
        co_await boost::asio::post(boost::asio::use_awaitable);
    }

    auto withdraw = [&a, &b](detail::Waiter* self) noexcept {
        a.unlink_receiver(self);
        b.unlink_receiver(self);
    };
    typename detail::ChannelState<A>::template ReceiveWaiter<decltype(withdraw)> waiter(withdraw);
    std::uniform_int_distribution<int> coin(0, 1);

    for (;;) {
        if (coin(random) == 0) {
            if (auto got = detail::poll(a)) {
                co_return Selected<A, B>(std::in_place_index<0>, std::move(*got));
            }
            if (auto got = detail::poll(b)) {
                co_return Selected<A, B>(std::in_place_index<1>, std::move(*got));
            }
        } else {
            if (auto got = detail::poll(b)) {
                co_return Selected<A, B>(std::in_place_index<1>, std::move(*got));
            }
            if (auto got = detail::poll(a)) {
                co_return Selected<A, B>(std::in_place_index<0>, std::move(*got));
            }
        }
        if (!a.link_receiver(&waiter)) {
            continue;
        }
        if (!b.link_receiver(&waiter)) {
            a.unlink_receiver(&waiter);
            continue;
        }
        budget.refill();
        co_await waiter.wait();
        // Whichever channel woke us unlinked itself; the other may still point here.
        a.unlink_receiver(&waiter);
        b.unlink_receiver(&waiter);
        waiter.rearm();
    }
}

}  // namespace platform::runtime
