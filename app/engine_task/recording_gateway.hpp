#pragma once
// The engine's exchange gateway, noting each order it sends among the orders in flight before
// the reply is awaited: an end of the process that cannot wait for a slow reply still knows
// which order it leaves to the exchange.

#include "app/state/orders_in_flight.hpp"
#include "core/orders/exchange_gateway.hpp"

#include <memory>

namespace tarnwell::engine_task {

std::shared_ptr<brackwater::ExchangeGateway> recording_gateway(std::shared_ptr<brackwater::ExchangeGateway> gateway,
                                                               std::shared_ptr<OrdersInFlight> orders);

}  // namespace tarnwell::engine_task
