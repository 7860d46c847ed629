/*
 * Turns a leverage and a resolved market into the two settings blocks an engine is built from. The
 * exit distances are fixed bps constants divided by the leverage, and the order manager's block is
 * copied from the market and account.
 */
#include "app/engine_task/engine_config.hpp"

#include "platform/log/log.hpp"

namespace tarnwell::engine_task {

brackwater::EngineConfig engine_config_for(double max_leverage) {
    brackwater::EngineConfig config;
    config.leverage = max_leverage;
    // The divisor must be above 0. At leverage 10 the three distances are 100, 320 and 220 bps;
    // multiplied by the leverage again they give the constants, so the distance relative to margin
    // is the same at any leverage.
    config.stop_bps = 1000.0 / max_leverage;
    config.tp_bps = 3200.0 / max_leverage;
    config.trend_stop_bps = 2200.0 / max_leverage;
    platform::log::info("tarnwell_app::engine_task", "derived exit config from leverage",
                        {{"max_leverage", max_leverage},
                         {"stop_bps", config.stop_bps},
                         {"tp_bps", config.tp_bps},
                         {"trend_stop_bps", config.trend_stop_bps}});
    return config;
}

brackwater::OrderManagerSettings order_manager_settings(std::string coin,
                                                        std::shared_ptr<brackwater::ExchangeGateway> gateway,
                                                        const platform::exchange_client::Market& market,
                                                        const platform::crypto::Address& account) {
    brackwater::OrderManagerSettings settings;
    settings.coin = std::move(coin);
    settings.gateway = std::move(gateway);
    settings.asset_index = market.asset_index;
    settings.size_decimals = market.sz_decimals;
    settings.max_price_decimals = static_cast<unsigned>(market.price_decimals());
    settings.account_address = account.bytes;
    // In microseconds: 30 seconds.
    settings.entry_timeout_us = 30'000'000;
    return settings;
}

}  // namespace tarnwell::engine_task
