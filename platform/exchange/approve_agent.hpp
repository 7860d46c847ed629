#pragma once
// The user-signed "approveAgent" action: the account owner's wallet authorizes an agent
// address to trade for it. It is signed as EIP-712 typed data
// HyperliquidTransaction:ApproveAgent(string hyperliquidChain,address agentAddress,
// string agentName,uint64 nonce) in the domain "HyperliquidSignTransaction", version "1",
// chain id from `signatureChainId`, zero verifying contract.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/crypto/address.hpp"
#include "platform/crypto/bytes.hpp"
#include "platform/crypto/private_key.hpp"
#include "platform/crypto/signature.hpp"
#include "platform/result/result.hpp"

namespace platform::exchange {

struct ApproveAgent {
    std::string hyperliquid_chain;   // "Mainnet" or "Testnet"
    std::string signature_chain_id;  // hexadecimal chain id of the signing wallet, e.g. "0xa4b1"
    crypto::Address agent_address;
    std::string agent_name;  // "" for an unnamed agent
    std::uint64_t nonce = 0;
};

// "0x" and 1..16 hexadecimal digits.
Result<std::uint64_t> parse_chain_id(std::string_view text);

// Fails only on an unreadable `signature_chain_id`.
Result<crypto::Hash256> approve_agent_digest(const ApproveAgent& approval);

// {"type":"approveAgent","hyperliquidChain","signatureChainId","agentAddress" (lower-case
// hex),"agentName","nonce"}.
nlohmann::ordered_json to_json(const ApproveAgent& approval);
// Reads the fields by name; key order does not matter for a user-signed action.
Result<ApproveAgent> parse_approve_agent(const nlohmann::ordered_json& action);

// What the owner's wallet does; used by tests and by the fake exchange's clients.
Result<crypto::RecoverableSignature> sign_approve_agent(const crypto::PrivateKey& owner_key,
                                                        const ApproveAgent& approval);
Result<crypto::Address> recover_approve_agent_signer(const ApproveAgent& approval,
                                                     const crypto::RecoverableSignature& signature);

}  // namespace platform::exchange
