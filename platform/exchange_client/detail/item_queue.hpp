#pragma once
// Unbounded multi-producer queue with one awaiting consumer. Items pushed before `close`
// are all delivered; then `pop` reports none. The wake-up signal is a one-slot channel, so a
// push between the consumer's check and its wait is never lost.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>
#include <optional>

namespace platform::exchange_client::detail {

template <class T>
class ItemQueue {
public:
    explicit ItemQueue(boost::asio::any_io_executor executor) : signal_(std::move(executor), 1) {}

    void push(T item) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            items_.push_back(std::move(item));
        }
        signal_.try_send(boost::system::error_code{});
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        signal_.try_send(boost::system::error_code{});
    }

    boost::asio::awaitable<std::optional<T>> pop() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (!items_.empty()) {
                    T item = std::move(items_.front());
                    items_.pop_front();
                    co_return item;
                }
                if (closed_) co_return std::nullopt;
            }
            co_await signal_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
    }

private:
    std::mutex mutex_;
    std::deque<T> items_;
    bool closed_ = false;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> signal_;
};

}  // namespace platform::exchange_client::detail
