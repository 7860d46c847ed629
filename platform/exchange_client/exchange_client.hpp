#pragma once
// The exchange's HTTP side: "/info" queries with typed answers and posting signed actions
// to "/exchange". One client per network, shared by every task that talks to the exchange.

#include "platform/exchange/actions.hpp"
#include "platform/exchange/signer.hpp"
#include "platform/exchange_client/endpoints.hpp"
#include "platform/exchange_client/exchange_reply.hpp"
#include "platform/exchange_client/info_types.hpp"
#include "platform/net/http_client.hpp"
#include "platform/result/result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::exchange_client {

// The "/info" body of a candle-snapshot query: {"type":"candleSnapshot","req":{...}}.
nlohmann::ordered_json candle_snapshot_request(std::string coin, std::string interval, std::uint64_t start_ms,
                                               std::uint64_t end_ms);

class ExchangeClient {
public:
    // `network` decides how actions are signed; `endpoints` where they go (normally
    // endpoints_for(network); tests pass a fake's).
    static Result<std::shared_ptr<ExchangeClient>> create(boost::asio::any_io_executor executor, Network network,
                                                          Endpoints endpoints, net::HttpOptions http = {});

    Network network() const { return network_; }
    const Endpoints& endpoints() const { return endpoints_; }

    // POST "/info" with `request`; the decoded JSON answer. Transport failures, an HTTP
    // status outside 200..299 ("HTTP {status} body={body}") and non-JSON answers are errors.
    boost::asio::awaitable<Result<nlohmann::json>> info(const nlohmann::ordered_json& request);

    boost::asio::awaitable<Result<PerpMeta>> meta(std::optional<std::string> dex = std::nullopt);
    boost::asio::awaitable<Result<MetaAndAssetCtxs>> meta_and_asset_ctxs(std::optional<std::string> dex = std::nullopt);
    boost::asio::awaitable<Result<PerpDexList>> perp_dexs();
    // The markets of the main DEX (no dex) or of a HIP-3 DEX given by name and position.
    boost::asio::awaitable<Result<std::vector<Market>>> perp_markets(std::optional<std::string> dex_name = std::nullopt,
                                                                     std::uint32_t dex_position = 0);
    boost::asio::awaitable<Result<ClearinghouseState>> clearinghouse_state(std::string user,
                                                                          std::optional<std::string> dex = std::nullopt);
    boost::asio::awaitable<Result<SpotClearinghouseState>> spot_clearinghouse_state(std::string user);
    boost::asio::awaitable<Result<std::vector<Candle>>> candle_snapshot(std::string coin, std::string interval,
                                                                       std::uint64_t start_ms, std::uint64_t end_ms);

    // POST a signed action body ({"action":..,"nonce":..,"signature":..,"vaultAddress":..})
    // to "/exchange" and classify the reply (see exchange_reply.hpp). An HTTP refusal's
    // error carries the Retry-After it gave.
    boost::asio::awaitable<Result<ExchangeResponse>> post_action(std::string signed_body);

    // Signs `action` with the agent key for this client's network and posts it; the
    // order statuses in order. Errors: signing, transport, HTTP status, the exchange's
    // err text, "unexpected response type: {}".
    boost::asio::awaitable<Result<std::vector<OrderStatus>>> place_orders(const exchange::Signer& signer,
                                                                          const exchange::OrderAction& action,
                                                                          std::uint64_t nonce);
    // Any cancel response is a success; its per-cancel statuses are not read.
    boost::asio::awaitable<Result<void>> cancel_by_cloid(const exchange::Signer& signer,
                                                         const exchange::CancelByCloidAction& action,
                                                         std::uint64_t nonce);

private:
    ExchangeClient(Network network, Endpoints endpoints, std::shared_ptr<net::HttpClient> http);

    Network network_;
    Endpoints endpoints_;
    std::shared_ptr<net::HttpClient> http_;
};

}  // namespace platform::exchange_client
