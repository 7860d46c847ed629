#pragma once
// The market price feed: one task for the life of the process that keeps an all-mids
// subscription on the current network, publishes every message's mid prices on the mid-price
// channel and then pushes them to the page. A network switch is noticed at the next message,
// which is dropped; the feed then pauses and connects to the other network.

#include "app/network/network.hpp"
#include "app/state/mid_prices.hpp"
#include "app/state/peers.hpp"
#include "platform/exchange_client/subscription_stream.hpp"
#include "platform/runtime/clock.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwell::market_feed {

using StreamOpener = std::function<std::shared_ptr<platform::exchange_client::SubscriptionStream>(Network)>;
using PriceEmitter = std::function<void(const MidPrices&)>;

struct MarketFeed {
    StreamOpener open_stream;
    MidPricePublisher publisher;
    PriceEmitter emit;  // "market-prices" to the page
    std::shared_ptr<platform::runtime::Sleeper> sleeper;
    std::chrono::steady_clock::duration pause = std::chrono::seconds(2);
};

// Opens the exchange's subscription stream of a network, leaving the engine's streams their
// places in the allowance of new connections.
StreamOpener exchange_streams(boost::asio::any_io_executor executor, Peers peers);

// Never returns.
boost::asio::awaitable<void> run_market_feed(MarketFeed feed);

}  // namespace tarnwell::market_feed
