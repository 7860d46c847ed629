/*
 * Guards the list with one mutex and hands out copies, so a reader can log the orders without
 * holding up the engine task. Copies share the text behind kind and awaiting, which must outlive
 * them.
 */
#include "app/state/orders_in_flight.hpp"

#include "platform/log/log.hpp"

namespace tarnwell {

void OrdersInFlight::add(OrderInFlight order) {
    std::lock_guard lock(mutex_);
    orders_.push_back(std::move(order));
}

void OrdersInFlight::replace(std::vector<OrderInFlight> orders) {
    std::lock_guard lock(mutex_);
    orders_ = std::move(orders);
}

std::vector<OrderInFlight> OrdersInFlight::list() const {
    std::lock_guard lock(mutex_);
    return orders_;
}

void name_unsettled(const std::vector<OrderInFlight>& orders, std::string_view target, std::string_view what) {
    for (const OrderInFlight& order : orders) {
        platform::log::error(target, what,
                             {{"cloid", order.cloid}, {"order", order.kind}, {"awaiting", order.awaiting}});
    }
}

}  // namespace tarnwell
