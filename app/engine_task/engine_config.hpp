#pragma once
// The configuration an engine is built with: fixed values, the chosen leverage and the three
// exit distances derived from it, and the order manager's starting block.

#include "core/engine/engine_config.hpp"
#include "core/orders/order_manager.hpp"
#include "platform/crypto/address.hpp"
#include "platform/exchange_client/info_types.hpp"

#include <memory>
#include <string>

namespace tarnwell::engine_task {

// Stop, take-profit and trend stop at 1000, 3200 and 2200 bps divided by the leverage; logs
// "derived exit config from leverage".
brackwater::EngineConfig engine_config_for(double max_leverage);

brackwater::OrderManagerSettings order_manager_settings(std::string coin,
                                                        std::shared_ptr<brackwater::ExchangeGateway> gateway,
                                                        const platform::exchange_client::Market& market,
                                                        const platform::crypto::Address& account);

}  // namespace tarnwell::engine_task
