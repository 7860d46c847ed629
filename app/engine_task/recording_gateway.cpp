/*
 * Wraps another exchange gateway and shares a list of orders with the engine task. Placing an
 * order adds it to that list and then forwards it; cancels and position queries are forwarded
 * unchanged.
 */
#include "app/engine_task/recording_gateway.hpp"

namespace tarnwell::engine_task {
namespace {

class RecordingGateway final : public brackwater::ExchangeGateway {
public:
    RecordingGateway(std::shared_ptr<brackwater::ExchangeGateway> gateway, std::shared_ptr<OrdersInFlight> orders)
        : gateway_(std::move(gateway)), orders_(std::move(orders)) {}

    // An order without a cloid is forwarded but not listed. The entry stays when the wrapped call
    // returns an error, because nothing here removes it. The order is a reference used after the
    // coroutine has started, so the caller must keep it alive until the await is over.
    boost::asio::awaitable<platform::Result<std::vector<brackwater::OrderStatus>>> place_order(
        const platform::exchange::Order& order) override {
        // The engine task replaces the list after the event, once the reply has been read.
        if (order.cloid) orders_->add({order.cloid->text(), order.reduce_only ? "exit" : "entry", "reply"});
        co_return co_await gateway_->place_order(order);
    }

    boost::asio::awaitable<platform::Result<void>> cancel_by_cloid(std::uint32_t asset,
                                                                   const brackwater::ClientOrderId& cloid) override {
        co_return co_await gateway_->cancel_by_cloid(asset, cloid);
    }

    boost::asio::awaitable<platform::Result<std::vector<brackwater::ExchangePosition>>> positions(
        const brackwater::Address& account, std::optional<std::string> dex) override {
        co_return co_await gateway_->positions(account, std::move(dex));
    }

private:
    std::shared_ptr<brackwater::ExchangeGateway> gateway_;
    std::shared_ptr<OrdersInFlight> orders_;
};

}  // namespace

// Both pointers are shared: the caller keeps its own copy of the list to read or replace what the
// gateway adds.
std::shared_ptr<brackwater::ExchangeGateway> recording_gateway(std::shared_ptr<brackwater::ExchangeGateway> gateway,
                                                               std::shared_ptr<OrdersInFlight> orders) {
    return std::make_shared<RecordingGateway>(std::move(gateway), std::move(orders));
}

}  // namespace tarnwell::engine_task
