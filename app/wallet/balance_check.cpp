/*
 * Asks a JSON-RPC node for a wallet's token balance and turns the answer into a double of whole
 * tokens. check_balance checks its input, builds the call data, posts one request and passes the
 * reply through result_bytes and then decode_balance. The first step that fails ends the command
 * with its own text. Failures from creating the client onward are prefixed "RPC call failed: ",
 * while a bad address or URL is reported without that.
 */
#include "app/wallet/balance_check.hpp"

#include "platform/crypto/address.hpp"
#include "platform/crypto/hex.hpp"
#include "platform/json_input/bounded_parse.hpp"
#include "platform/net/url.hpp"
#include "platform/text/clip.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace tarnwell::wallet {
namespace {

using platform::make_error;
using platform::text::reply_excerpt;

// "JSON-RPC error {code}: {message}" from {"code": integer, "message": text}, either of them
// possibly left out. The code is shown as written, so no number is converted; the node's
// message is cut like any quoted reply.
std::string rpc_error_text(const nlohmann::json& error) {
    // Each field must be absent or of the right type for the short form; a code sent as a string
    // falls through to the quoted dump. An empty object gives "JSON-RPC error 0: ".
    if (error.is_object()) {
        const auto code = error.find("code");
        const auto message = error.find("message");
        const bool code_ok = code == error.end() || code->is_number_integer();
        const bool message_ok = message == error.end() || message->is_string();
        if (code_ok && message_ok) {
            return "JSON-RPC error " + (code == error.end() ? std::string("0") : code->dump()) + ": " +
                   (message == error.end() ? std::string{} : reply_excerpt(message->get_ref<const std::string&>()));
        }
    }
    return "malformed JSON-RPC error: " + reply_excerpt(error.dump());
}

// The result bytes of a JSON-RPC reply, or the error text the command shows.
platform::Result<std::vector<std::uint8_t>> result_bytes(const platform::net::HttpResponse& reply) {
    // The checks go from the outside in: status, JSON object, error, result, hex. A failed HTTP
    // status therefore wins over any JSON-RPC error in its body.
    if (!reply.success()) return make_error("HTTP " + std::to_string(reply.status) + " body=" + reply_excerpt(reply.body));
    const auto json = platform::json_input::parse_bounded(reply.body);
    if (!json || !json->is_object()) return make_error("malformed JSON-RPC reply: " + reply_excerpt(reply.body));
    // An error member of null counts as no error, so a reply that carries it beside a result is
    // still read.
    if (auto error = json->find("error"); error != json->end() && !error->is_null()) return make_error(rpc_error_text(*error));
    const auto result = json->find("result");
    if (result == json->end() || !result->is_string()) return make_error("JSON-RPC reply without a result");
    std::string_view hex = result->get_ref<const std::string&>();
    // The prefix is two characters long, so it does not change whether the length is even. A bare
    // "0x" passes this check and leaves a buffer of no bytes.
    if (!hex.starts_with("0x") || hex.size() % 2 != 0) return make_error("JSON-RPC result is not hex data");
    hex.remove_prefix(2);
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    if (!platform::crypto::decode_hex(hex, bytes)) return make_error("JSON-RPC result is not hex data");
    return bytes;
}

}  // namespace

std::array<std::uint8_t, 36> balance_call_data(const std::array<std::uint8_t, 20>& address) {
    // The selector takes bytes 0 to 3 and the rest start as zero. The address word begins at 4, so
    // its 12 bytes of padding end at 15 and the address fills 16 to 35.
    std::array<std::uint8_t, 36> data{0x70, 0xa0, 0x82, 0x31};
    std::copy(address.begin(), address.end(), data.begin() + 16);
    return data;
}

platform::Result<double> decode_balance(std::span<const std::uint8_t> result) {
    if (result.empty()) return 0.0;
    if (result.size() != 32)
        return make_error("JSON-RPC result is not one 32-byte word: " + std::to_string(result.size()) + " bytes");
    // The first 24 bytes of the big-endian word hold whatever lies above 64 bits; they must be
    // zero for raw to hold the whole balance.
    for (std::size_t i = 0; i < 24; ++i)
        if (result[i] != 0) return make_error("balance beyond 64 bits: " + platform::crypto::to_prefixed_hex(result));
    std::uint64_t raw = 0;
    // Shift binds tighter than |, so each turn makes room for one byte and then adds it. Last
    // bytes 16 e3 60 give 1,500,000, which is returned as 1.5.
    for (std::size_t i = 24; i < 32; ++i) raw = raw << 8 | result[i];
    return static_cast<double>(raw) / 1'000'000.0;
}

boost::asio::awaitable<platform::Result<double>> check_balance(boost::asio::any_io_executor executor,
                                                               NetworkConfig config, std::string wallet_address,
                                                               platform::net::HttpOptions options) {
    const auto address = platform::crypto::parse_address(wallet_address);
    if (!address) co_return make_error("invalid wallet address");
    // Parsed only to turn away a bad URL early; the request itself takes the text from the config.
    const auto url = platform::net::parse_url(config.rpc_url);
    if (!url) co_return make_error("bad rpc url: " + url.message());

    auto client = platform::net::HttpClient::create(executor, std::move(options));
    if (!client) co_return make_error("RPC call failed: " + client.message());
    // ordered_json keeps the members as written, where the plain json type would sort them. The
    // params value becomes an array because its second element is a string, not a key and value
    // pair.
    const nlohmann::ordered_json request = {
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "eth_call"},
        {"params",
         {{{"to", platform::crypto::to_prefixed_hex(config.usdc_address)},
           {"input", platform::crypto::to_prefixed_hex(balance_call_data(address->bytes))}},
          "pending"}},
    };
    auto reply = co_await (*client)->post_json(config.rpc_url, request.dump());
    if (!reply) co_return make_error("RPC call failed: " + reply.message());
    auto bytes = result_bytes(*reply);
    if (!bytes) co_return make_error("RPC call failed: " + bytes.message());
    auto balance = decode_balance(*bytes);
    if (!balance) co_return make_error("RPC call failed: " + balance.message());
    co_return balance;
}

}  // namespace tarnwell::wallet
