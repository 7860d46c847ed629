#pragma once
// Test double of the subscription stream: the test feeds items (from any thread) and
// reads back what the code under test subscribed to. `finish` delivers End after the
// queued items, like a live stream that was stopped.

#include "platform/exchange_client/detail/item_queue.hpp"
#include "platform/exchange_client/subscription_stream.hpp"

#include <mutex>
#include <vector>

namespace platform::exchange_client {

class ScriptedStream final : public SubscriptionStream {
public:
    explicit ScriptedStream(boost::asio::any_io_executor executor) : items_(std::move(executor)) {}

    void push(StreamItem item) { items_.push(std::move(item)); }
    void push_message(std::string text) { items_.push(Message{std::move(text)}); }
    void finish() { items_.close(); }

    std::vector<nlohmann::ordered_json> subscriptions() const {
        std::lock_guard lock(mutex_);
        return subscriptions_;
    }
    bool stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    // The messages the reader reported accepted, in the order read.
    std::vector<std::string> accepted_messages() const {
        std::lock_guard lock(mutex_);
        return accepted_;
    }

    void subscribe(nlohmann::ordered_json subscription) override {
        std::lock_guard lock(mutex_);
        subscriptions_.push_back(std::move(subscription));
    }

    boost::asio::awaitable<StreamItem> next() override {
        auto item = co_await items_.pop();
        if (!item) co_return End{};
        if (const auto* message = std::get_if<Message>(&*item)) {
            std::lock_guard lock(mutex_);
            last_message_ = message->text;
        }
        co_return std::move(*item);
    }

    void accepted() override {
        std::lock_guard lock(mutex_);
        accepted_.push_back(last_message_);
    }

    void stop() override {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        items_.close();
    }

private:
    detail::ItemQueue<StreamItem> items_;
    mutable std::mutex mutex_;
    std::vector<nlohmann::ordered_json> subscriptions_;
    std::string last_message_;
    std::vector<std::string> accepted_;
    bool stopped_ = false;
};

}  // namespace platform::exchange_client
