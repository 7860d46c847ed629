/*
 * Runs an endless loop that opens a stream for the current network, subscribes, and turns each
 * parsed message into a publish followed by an optional push. The network is read once per stream
 * and compared again after each parsed message; a difference ends the inner loop, and the outer
 * one opens a stream for the new choice.
 */
#include "app/market_feed/market_feed.hpp"

#include "app/market_feed/mid_price_parser.hpp"
#include "platform/exchange_client/websocket_stream.hpp"
#include "platform/log/log.hpp"

#include <exception>
#include <variant>

namespace tarnwell::market_feed {
namespace {

constexpr std::string_view log_target = "tarnwell_app::market_feed";

Network current_network() { return is_testnet() ? Network::Testnet : Network::Mainnet; }

}  // namespace

StreamOpener exchange_streams(boost::asio::any_io_executor executor, Peers peers) {
    // The lambda holds its own executor and peers, so the opener stays usable after this call
    // returns.
    return [executor = std::move(executor), peers = std::move(peers)](Network network) {
        platform::exchange_client::StreamOptions options;
        options.liveness = peers.exchange_liveness;
        options.opens = peers.exchange_ws_opens;
        options.opens_kept_free = platform::exchange_client::kConnectionsKeptForEngineStreams;
        return platform::exchange_client::open_subscription_stream(executor, peers.exchange(network), options);
    };
}

boost::asio::awaitable<void> run_market_feed(MarketFeed feed) {
    namespace xc = platform::exchange_client;
    MidPriceParser parser;
    for (;;) {
        const Network network = current_network();
        auto stream = feed.open_stream(network);
        stream->subscribe(xc::subscriptions::all_mids());

        for (bool reading = true; reading;) {
            xc::StreamItem item = co_await stream->next();
            if (std::holds_alternative<xc::Connected>(item)) {
                platform::log::info(log_target, "market feed connected");
            } else if (std::holds_alternative<xc::Disconnected>(item)) {
                // Losing the connection does not leave the loop: the same stream is read on until
                // it yields End.
                platform::log::warn(log_target, "market feed disconnected");
            } else if (std::holds_alternative<xc::End>(item)) {
                reading = false;
            } else {
                auto prices = parser.parse(std::get<xc::Message>(item).text);
                // A message the parser refuses is skipped before accepted() and before the network
                // check, so it neither counts as accepted nor reveals a switch.
                if (!prices) continue;
                stream->accepted();
                if (current_network() != network) {
                    platform::log::info(log_target, "network changed, reconnecting market feed");
                    reading = false;
                    continue;
                }
                // The channel first, so a page that hears the event reads the same map.
                feed.publisher.publish(*prices);
                try {
                    if (feed.emit) feed.emit(*prices);
                } catch (const std::exception&) {
                    // The page misses one push; the channel already holds the map.
                }
            }
        }
        // Both ways out of the inner loop pass through this pause, which keeps a stream that ends
        // at once from being reopened in a tight loop.
        co_await feed.sleeper->sleep(feed.pause);
        stream->stop();
    }
}

}  // namespace tarnwell::market_feed
