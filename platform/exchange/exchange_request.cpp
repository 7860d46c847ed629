/*
 * Builds the body of a signed exchange request, reads one back and finds the address that signed
 * it. A received body goes through parse_request_body, which reports malformed input as an Error,
 * and then recover_request_signer, which rebuilds the digest and recovers the address from it and
 * the signature. The action stays an ordered_json from parsing to hashing, because sorted keys
 * would change the hashed bytes and with them the recovered address.
 */
#include "platform/exchange/exchange_request.hpp"

#include <algorithm>
#include <charconv>

#include "platform/crypto/hex.hpp"
#include "platform/exchange/approve_agent.hpp"
#include "platform/exchange/l1_action.hpp"

namespace platform::exchange {
namespace {

Result<crypto::Hash256> parse_scalar(const nlohmann::ordered_json& json, const char* name) {
    const auto it = json.find(name);
    if (it == json.end() || !it->is_string()) {
        return Error{std::string("signature field ") + name + " must be a hex string"};
    }
    const std::string_view text = it->get_ref<const std::string&>();
    if (!text.starts_with("0x") || text.size() < 3 || text.size() > 66) {
        return Error{std::string("signature field ") + name + " must be 0x and 1 to 64 hex digits"};
    }
    // Left-pad to 64 digits so a value written without leading zeros reads the same.
    std::string padded(66 - text.size(), '0');
    // "0x1f" has 4 characters, so 62 zeros come first and "1f" fills the text to 64 digits, the 32
    // bytes of the hash type.
    padded.append(text.substr(2));
    crypto::Hash256 value{};
    if (!crypto::decode_hex(padded, value)) {
        return Error{std::string("signature field ") + name + " must be 0x and 1 to 64 hex digits"};
    }
    return value;
}

bool is_absent_or_null(const nlohmann::ordered_json& json, const char* name) {
    const auto it = json.find(name);
    return it == json.end() || it->is_null();
}

}  // namespace

nlohmann::ordered_json signature_json(const crypto::RecoverableSignature& signature) {
    return {{"r", crypto::to_prefixed_hex(signature.r)},
            {"s", crypto::to_prefixed_hex(signature.s)},
            {"v", signature.v()}};
}

Result<crypto::RecoverableSignature> parse_signature_json(const nlohmann::ordered_json& json) {
    if (!json.is_object()) return Error{"signature must be an object"};
    auto r = parse_scalar(json, "r");
    if (!r) return r.error();
    auto s = parse_scalar(json, "s");
    if (!s) return s.error();
    const auto v = json.find("v");
    if (v == json.end() || !v->is_number_integer()) return Error{"signature field v must be 27 or 28"};
    // A negative v turns into a huge number in this conversion, so it cannot pass for 27 or 28.
    const auto recovery_id = crypto::recovery_id_from_v(v->get<std::uint64_t>());
    if (!recovery_id) return Error{"signature field v must be 27 or 28"};
    return crypto::RecoverableSignature{r.value(), s.value(), *recovery_id};
}

// action_json goes in as it stands, so it must be a complete JSON object with its keys in the
// order that was signed.
std::string request_body(std::string_view action_json, std::uint64_t nonce,
                         const crypto::RecoverableSignature& signature) {
    // Fixed parts, two 66-character scalars and a 20-digit nonce at most.
    std::string body;
    body.reserve(action_json.size() + 200);
    body.append(R"({"action":)").append(action_json).append(R"(,"nonce":)");
    char digits[20];
    body.append(digits, std::to_chars(digits, digits + sizeof digits, nonce).ptr);
    body.append(R"(,"signature":{"r":"0x)");
    crypto::append_hex(body, signature.r);
    body.append(R"(","s":"0x)");
    crypto::append_hex(body, signature.s);
    body.append(R"(","v":)");
    body.append(digits, std::to_chars(digits, digits + sizeof digits, signature.v()).ptr);
    body.append("}}");
    return body;
}

std::string request_body(const ExchangeRequest& request) {
    return request_body(request.action.dump(), request.nonce, request.signature);
}

Result<ExchangeRequest> parse_request_body(std::string_view body) {
    // The false argument turns exceptions off: bad JSON comes back as a discarded value, which the
    // next line tests.
    auto json = nlohmann::ordered_json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return Error{"request body is not a JSON object"};
    const auto action = json.find("action");
    if (action == json.end() || !action->is_object()) return Error{"request has no action object"};
    const auto nonce = json.find("nonce");
    if (nonce == json.end() || !nonce->is_number_unsigned()) {
        return Error{"request nonce must be an unsigned integer"};
    }
    // action_hash is given just the action and the nonce, so a vault or an expiry could not enter
    // the digest; a request that sets either is refused. Null counts as not set.
    if (!is_absent_or_null(json, "vaultAddress")) return Error{"vault addresses are not supported"};
    if (!is_absent_or_null(json, "expiresAfter")) return Error{"expiring actions are not supported"};
    const auto signature_it = json.find("signature");
    if (signature_it == json.end()) return Error{"request has no signature"};
    auto signature = parse_signature_json(*signature_it);
    if (!signature) return signature.error();
    // Moves the action out of the local document to save a copy; nonce points to a separate
    // element and can still be read.
    return ExchangeRequest{std::move(*action), nonce->get<std::uint64_t>(), signature.value()};
}

Result<crypto::Address> recover_request_signer(const ExchangeRequest& request, Network network) {
    const auto type = request.action.find("type");
    // An approval is typed data with its own digest, built from the fields inside the action, so
    // network is not used on this path.
    if (type != request.action.end() && *type == "approveAgent") {
        auto approval = parse_approve_agent(request.action);
        if (!approval) return approval.error();
        return recover_approve_agent_signer(approval.value(), request.signature);
    }
    const auto connection_id = action_hash(request.action, request.nonce);
    if (!connection_id) return connection_id.error();
    // A body changed after signing usually still yields an address, just a different one, so
    // success here does not prove that the expected account signed.
    return crypto::recover_signer(agent_digest(connection_id.value(), network), request.signature);
}

}  // namespace platform::exchange
