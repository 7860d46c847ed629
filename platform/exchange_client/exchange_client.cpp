/*
 * Talks to the exchange over HTTP: read-only queries go to "/info" and signed actions to
 * "/exchange". Each query builds a small JSON request, awaits info() for checked JSON and passes
 * that to a parser for its result type. Orders and cancels are signed first, posted through
 * post_action(), then reduced to their outcome. Failures travel back as Result errors at each
 * stage, so a later stage runs only when the one before it succeeded.
 */
#include "platform/exchange_client/exchange_client.hpp"

#include "platform/json_input/bounded_parse.hpp"

namespace platform::exchange_client {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Drops trailing slashes from the base so that a configured address with or without one gives the
// same URL; `path` must bring its own leading slash.
std::string join(const std::string& base, std::string_view path) {
    std::string url = base;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + std::string(path);
}

// Runs the parser only on a successful answer; a transport, status or JSON error from info()
// passes through unchanged.
template <class T, class Parse>
Result<T> then_parse(Result<json> answer, Parse&& parse) {
    if (!answer) return answer.error();
    return parse(*answer);
}

}  // namespace

ordered_json candle_snapshot_request(std::string coin, std::string interval, std::uint64_t start_ms,
                                     std::uint64_t end_ms) {
    // Each two-element list that starts with a string becomes a key and value, so the range fields
    // end up nested as an object under "req".
    return {{"type", "candleSnapshot"},
            {"req", {{"coin", std::move(coin)}, {"interval", std::move(interval)}, {"startTime", start_ms}, {"endTime", end_ms}}}};
}

Result<std::shared_ptr<ExchangeClient>> ExchangeClient::create(boost::asio::any_io_executor executor, Network network,
                                                               Endpoints endpoints, net::HttpOptions http) {
    // The trust setting in the endpoints replaces whatever the caller put in `http`. It has to be
    // copied before the HTTP client is created, since that takes the options.
    http.trust = endpoints.trust;
    auto client = net::HttpClient::create(std::move(executor), std::move(http));
    if (!client) return client.error();
    return std::shared_ptr<ExchangeClient>(new ExchangeClient(network, std::move(endpoints), std::move(client).value()));
}

ExchangeClient::ExchangeClient(Network network, Endpoints endpoints, std::shared_ptr<net::HttpClient> http)
    : network_(network), endpoints_(std::move(endpoints)), http_(std::move(http)) {}

// The request is held by reference and read only once the coroutine runs, so it must stay alive
// until then. The callers here keep it in a local and await at once.
boost::asio::awaitable<Result<json>> ExchangeClient::info(const ordered_json& request) {
    auto reply = co_await http_->post_json(join(endpoints_.http_base, "/info"), request.dump());
    if (!reply) co_return reply.error();
    // The status is checked before parsing, so an error page is reported by its HTTP status and
    // not as malformed JSON.
    if (!reply->success()) co_return Error{http_status_error(reply->status, reply->body)};
    // Parsing goes through the bounded parser because the reply's size and shape are set by the
    // other side.
    auto body = json_input::parse_bounded(reply->body);
    if (!body) co_return Error{"invalid JSON from /info: " + http_status_error(reply->status, reply->body)};
    co_return std::move(body).value();
}

boost::asio::awaitable<Result<PerpMeta>> ExchangeClient::meta(std::optional<std::string> dex) {
    ordered_json request{{"type", "meta"}};
    // The key is left out entirely when no dex is given, rather than being sent as null.
    if (dex) request["dex"] = *dex;
    co_return then_parse<PerpMeta>(co_await info(request), parse_perp_meta);
}

boost::asio::awaitable<Result<MetaAndAssetCtxs>> ExchangeClient::meta_and_asset_ctxs(std::optional<std::string> dex) {
    ordered_json request{{"type", "metaAndAssetCtxs"}};
    if (dex) request["dex"] = *dex;
    co_return then_parse<MetaAndAssetCtxs>(co_await info(request), parse_meta_and_asset_ctxs);
}

boost::asio::awaitable<Result<PerpDexList>> ExchangeClient::perp_dexs() {
    const ordered_json request{{"type", "perpDexs"}};
    co_return then_parse<PerpDexList>(co_await info(request), parse_perp_dexs);
}

boost::asio::awaitable<Result<std::vector<Market>>> ExchangeClient::perp_markets(std::optional<std::string> dex_name,
                                                                                 std::uint32_t dex_position) {
    auto listed = co_await meta(dex_name);
    if (!listed) co_return listed.error();
    // The position counts only together with a dex name; without one it is ignored, whatever value
    // was passed.
    co_return markets_of(*listed, dex_name ? std::optional<std::uint32_t>(dex_position) : std::nullopt);
}

boost::asio::awaitable<Result<ClearinghouseState>> ExchangeClient::clearinghouse_state(std::string user,
                                                                                       std::optional<std::string> dex) {
    ordered_json request{{"type", "clearinghouseState"}, {"user", std::move(user)}};
    if (dex) request["dex"] = *dex;
    co_return then_parse<ClearinghouseState>(co_await info(request), parse_clearinghouse_state);
}

boost::asio::awaitable<Result<SpotClearinghouseState>> ExchangeClient::spot_clearinghouse_state(std::string user) {
    const ordered_json request{{"type", "spotClearinghouseState"}, {"user", std::move(user)}};
    co_return then_parse<SpotClearinghouseState>(co_await info(request), parse_spot_clearinghouse_state);
}

boost::asio::awaitable<Result<std::vector<Candle>>> ExchangeClient::candle_snapshot(std::string coin, std::string interval,
                                                                                    std::uint64_t start_ms,
                                                                                    std::uint64_t end_ms) {
    const auto request = candle_snapshot_request(std::move(coin), std::move(interval), start_ms, end_ms);
    co_return then_parse<std::vector<Candle>>(co_await info(request), parse_candles);
}

// Posts a body that is already signed. The text must go out as built, since changing the action or
// nonce afterwards would no longer match the signature.
boost::asio::awaitable<Result<ExchangeResponse>> ExchangeClient::post_action(std::string signed_body) {
    auto reply = co_await http_->post_json(join(endpoints_.http_base, "/exchange"), std::move(signed_body));
    if (!reply) co_return reply.error();
    // Unlike info(), the reply is classified whatever its HTTP status, so a refusal's own body can
    // still shape the error.
    auto response = classify_exchange_reply(*reply);
    // Only an error that came with a non-success status goes on to have a retry time attached; an
    // error inside a successful reply returns as classified.
    if (response || reply->success()) co_return response;
    // A refusal such as HTTP 429 may say when to come back.
    Error refused = response.error();
    refused.retry_after = net::retry_after(*reply);
    co_return refused;
}

// The signer and action are references that must live until this coroutine has been awaited. The
// nonce comes from the caller and should be fresh for each call, as the exchange rejects one it
// has seen.
boost::asio::awaitable<Result<std::vector<OrderStatus>>> ExchangeClient::place_orders(
    const exchange::Signer& signer, const exchange::OrderAction& action, std::uint64_t nonce) {
    // Signs for the network fixed when the client was created; it must agree with the endpoints,
    // because the network is part of the signed digest.
    auto body = signer.signed_body(action, nonce, network_);
    if (!body) co_return body.error();
    auto response = co_await post_action(std::move(body).value());
    if (!response) co_return response.error();
    // An accepted request can still contain refused orders, so the result is one list of statuses
    // rather than a single success.
    co_return order_statuses(*response);
}

boost::asio::awaitable<Result<void>> ExchangeClient::cancel_by_cloid(const exchange::Signer& signer,
                                                                     const exchange::CancelByCloidAction& action,
                                                                     std::uint64_t nonce) {
    auto body = signer.signed_body(action, nonce, network_);
    // A signing failure returns here, before anything has been sent.
    if (!body) co_return body.error();
    auto response = co_await post_action(std::move(body).value());
    if (!response) co_return response.error();
    // Reduces the reply to success or an error, with no status list as place_orders() gives.
    co_return cancel_outcome(*response);
}

}  // namespace platform::exchange_client
