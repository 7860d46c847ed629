#pragma once
// Signing of trading ("L1") actions by an agent key: the action is hashed, the hash
// becomes the connection id of an EIP-712 Agent struct in the "Exchange" domain
// (version "1", chain id 1337, zero verifying contract), and that struct is signed.

#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "platform/crypto/address.hpp"
#include "platform/crypto/bytes.hpp"
#include "platform/crypto/private_key.hpp"
#include "platform/crypto/signature.hpp"
#include "platform/exchange/actions.hpp"
#include "platform/exchange/network.hpp"
#include "platform/result/result.hpp"

namespace platform::exchange {

// Keccak-256(msgpack(action) ‖ nonce as big-endian u64 ‖ 0x00): the 0x00 says "no vault".
crypto::Hash256 action_hash(std::span<const std::uint8_t> action_msgpack, std::uint64_t nonce);
crypto::Hash256 action_hash(const OrderAction& action, std::uint64_t nonce);
crypto::Hash256 action_hash(const CancelByCloidAction& action, std::uint64_t nonce);
// For an action received as JSON (keys in arrival order).
Result<crypto::Hash256> action_hash(const nlohmann::ordered_json& action, std::uint64_t nonce);

// The EIP-712 digest of Agent(string source, bytes32 connectionId) with source
// "a" (mainnet) or "b" (testnet).
crypto::Hash256 agent_digest(const crypto::Hash256& connection_id, Network network);

Result<crypto::RecoverableSignature> sign_l1_action(const crypto::PrivateKey& key,
                                                    const crypto::Hash256& connection_id,
                                                    Network network);

crypto::Hash256 exchange_domain_separator();

}  // namespace platform::exchange
