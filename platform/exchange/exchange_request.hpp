#pragma once
// The body of a POST to the exchange's "/exchange" endpoint, both ways: built by our
// client, read and checked by the fake exchange in tests.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/crypto/address.hpp"
#include "platform/crypto/signature.hpp"
#include "platform/exchange/network.hpp"
#include "platform/result/result.hpp"

namespace platform::exchange {

struct ExchangeRequest {
    nlohmann::ordered_json action;
    std::uint64_t nonce = 0;
    crypto::RecoverableSignature signature;
};

// {"r":"0x…","s":"0x…","v":27 or 28}; r and s are written with all 64 digits.
nlohmann::ordered_json signature_json(const crypto::RecoverableSignature& signature);
// Also takes r and s without leading zeros ("0x" and 1..64 digits), as some SDKs write them.
Result<crypto::RecoverableSignature> parse_signature_json(const nlohmann::ordered_json& json);

// {"action":…,"nonce":…,"signature":{…}}: no vault address, no expiry.
std::string request_body(const ExchangeRequest& request);
// The same around an action already written as compact JSON text.
std::string request_body(std::string_view action_json, std::uint64_t nonce,
                         const crypto::RecoverableSignature& signature);

// Reads a request body. A non-null "vaultAddress" or "expiresAfter" is refused: both
// change the hash and this system never sends them.
Result<ExchangeRequest> parse_request_body(std::string_view body);

// The address that signed the request: for "approveAgent" the owner wallet (EIP-712 of
// the action's fields), for every other action the agent key (L1 signing for `network`).
Result<crypto::Address> recover_request_signer(const ExchangeRequest& request, Network network);

}  // namespace platform::exchange
