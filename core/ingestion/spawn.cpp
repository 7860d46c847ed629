#include "core/ingestion/spawn.hpp"

#include "core/ingestion/candle_backfill.hpp"
#include "core/ingestion/equity_reader.hpp"
#include "core/ingestion/timer.hpp"
#include "core/ingestion/websocket_reader.hpp"
#include "platform/log/log.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>

namespace brackwater::ingestion {
namespace {

namespace ec = platform::exchange_client;

// A task that stops on an exception (only a wall clock before the epoch) says so in its log.
void start_detached(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                    std::string_view target) {
    boost::asio::co_spawn(executor, std::move(task), [target](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            platform::log::error(target, e.what());
        } catch (...) {
            platform::log::error(target, "task stopped by an unknown exception");
        }
    });
}

ec::Endpoints endpoints_for_flag(const ec::ExchangeClient& client, bool is_testnet) {
    const ec::Network network = is_testnet ? ec::Network::Testnet : ec::Network::Mainnet;
    return client.network() == network ? client.endpoints() : ec::endpoints_for(network);
}

}  // namespace

void spawn(const boost::asio::any_io_executor& executor, platform::runtime::Sender<EngineEvent> events,
           platform::crypto::Address account, std::uint64_t engine_start_ms,
           std::shared_ptr<ec::ExchangeClient> client, std::string coin, bool is_testnet) {
    const ec::Endpoints endpoints = endpoints_for_flag(*client, is_testnet);

    start_detached(executor, run_timer(events, TaskTime::system()), "brackwater::ingestion::timer");

    MarketFeed feed{std::make_shared<LiveStreamOpener>(executor, endpoints),
                    std::make_shared<ExchangeCandleHistory>(std::move(client))};
    start_detached(executor,
                   run_websocket(coin, events, account, engine_start_ms, std::move(feed), TaskTime::system()),
                   "brackwater::ingestion::websocket");

    auto dialer = std::make_shared<UrlDialer>(endpoints.ws_url, platform::net::WsOptions{endpoints.trust});
    start_detached(executor, run_equity_ws(std::move(events), account, std::move(coin), std::move(dialer), TaskTime::system()),
                   "brackwater::ingestion::equity_ws");
}

}  // namespace brackwater::ingestion
