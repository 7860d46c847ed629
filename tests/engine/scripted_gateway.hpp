#pragma once
// An exchange gateway that answers from scripts and records what the engine sent.

#include "core/orders/exchange_gateway.hpp"
#include "platform/runtime/manual_time.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine_test {

using brackwater::ExchangePosition;
using platform::exchange::Order;
using platform::exchange_client::OrderStatus;

inline OrderStatus status_filled() {
    OrderStatus s;
    s.kind = OrderStatus::Kind::Filled;
    s.total_sz = "0.01";
    s.avg_px = "100";
    s.oid = 7;
    return s;
}
// "filled" without figures that read: the exchange took the order and its fill is left to
// the fill messages, the way the engine learns of every fill its replies do not state.
inline OrderStatus status_taken() {
    OrderStatus s;
    s.kind = OrderStatus::Kind::Filled;
    s.oid = 7;
    return s;
}
inline OrderStatus status_resting() {
    OrderStatus s;
    s.kind = OrderStatus::Kind::Resting;
    s.oid = 8;
    return s;
}
inline OrderStatus status_error(std::string text) {
    OrderStatus s;
    s.kind = OrderStatus::Kind::Error;
    s.error = std::move(text);
    return s;
}

class ScriptedGateway final : public brackwater::ExchangeGateway {
public:
    using OrderReply = platform::Result<std::vector<OrderStatus>>;
    using PositionsReply = platform::Result<std::vector<ExchangePosition>>;

    std::deque<OrderReply> order_replies;  // default: taken
    std::optional<OrderReply> standing_order_reply;  // once order_replies run out, instead of taken
    std::deque<platform::Result<void>> cancel_replies;  // default: success
    std::deque<PositionsReply> position_replies;  // default: no positions

    bool throw_on_order = false;
    // How long the exchange takes to answer an order, passed on `time` while it answers.
    std::shared_ptr<platform::runtime::ManualTime> time;
    std::chrono::steady_clock::duration order_reply_takes{};

    std::vector<Order> orders;
    std::vector<std::pair<std::uint32_t, brackwater::ClientOrderId>> cancels;
    std::vector<std::optional<std::string>> position_queries;  // the dex of each

    boost::asio::awaitable<OrderReply> place_order(const Order& order) override {
        orders.push_back(order);
        if (time) time->advance(order_reply_takes);
        if (throw_on_order) throw std::runtime_error("gateway exploded");
        if (order_replies.empty()) co_return standing_order_reply.value_or(std::vector<OrderStatus>{status_taken()});
        OrderReply reply = std::move(order_replies.front());
        order_replies.pop_front();
        co_return reply;
    }

    boost::asio::awaitable<platform::Result<void>> cancel_by_cloid(std::uint32_t asset,
                                                                   const brackwater::ClientOrderId& cloid) override {
        cancels.emplace_back(asset, cloid);
        if (cancel_replies.empty()) co_return platform::Result<void>{};
        auto reply = std::move(cancel_replies.front());
        cancel_replies.pop_front();
        co_return reply;
    }

    boost::asio::awaitable<PositionsReply> positions(const brackwater::Address&,
                                                     std::optional<std::string> dex) override {
        position_queries.push_back(std::move(dex));
        if (position_replies.empty()) co_return std::vector<ExchangePosition>{};
        auto reply = std::move(position_replies.front());
        position_replies.pop_front();
        co_return reply;
    }
};

}  // namespace engine_test
