/*
 * Computes the hash that identifies an action and signs it as an EIP-712 struct. Typed actions and
 * JSON actions are first brought to MessagePack, then share one suffix step, so equal bytes and
 * nonce give equal hashes whichever route they took. The result is passed by the caller to
 * sign_l1_action, which wraps it in the Agent digest for the chosen network.
 */
#include "platform/exchange/l1_action.hpp"

#include <array>
#include <vector>

#include "platform/crypto/eip712.hpp"
#include "platform/crypto/keccak.hpp"
#include "platform/exchange/json_msgpack.hpp"
#include "platform/exchange/msgpack_writer.hpp"

namespace platform::exchange {
namespace {

// One order with a client order id encodes to about 110 bytes.
constexpr std::size_t kTypicalActionSize = 160;

// Appends the nonce and the no-vault marker, then hashes the whole buffer.
crypto::Hash256 hash_with_suffix(std::vector<std::uint8_t>& bytes, std::uint64_t nonce) {
    // Most significant byte first: nonce 258 appends six zero bytes, then 0x01 and 0x02.
    for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(nonce >> (8 * i)));
    bytes.push_back(0x00);
    return crypto::keccak256(bytes);
}

template <typename Action>
crypto::Hash256 hash_of(const Action& action, std::uint64_t nonce) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kTypicalActionSize);
    MsgpackWriter writer(bytes);
    encode_msgpack(action, writer);
    return hash_with_suffix(bytes, nonce);
}

}  // namespace

crypto::Hash256 action_hash(std::span<const std::uint8_t> action_msgpack, std::uint64_t nonce) {
    std::vector<std::uint8_t> data;
    // Nine is the eight nonce bytes plus the marker, so adding the suffix needs no second
    // allocation.
    data.reserve(action_msgpack.size() + 9);
    data.assign(action_msgpack.begin(), action_msgpack.end());
    return hash_with_suffix(data, nonce);
}

crypto::Hash256 action_hash(const OrderAction& action, std::uint64_t nonce) {
    return hash_of(action, nonce);
}

crypto::Hash256 action_hash(const CancelByCloidAction& action, std::uint64_t nonce) {
    return hash_of(action, nonce);
}

Result<crypto::Hash256> action_hash(const nlohmann::ordered_json& action, std::uint64_t nonce) {
    auto bytes = msgpack_of(action);
    // An action that cannot be encoded yields no hash at all, rather than the hash of a truncated
    // encoding.
    if (!bytes) return bytes.error();
    return hash_with_suffix(bytes.value(), nonce);
}

crypto::Hash256 exchange_domain_separator() {
    // Its inputs are constants, so it is computed on the first call and reused; initialising a
    // local static is thread-safe.
    static const crypto::Hash256 separator =
        crypto::eip712::domain_separator({"Exchange", "1", 1337, crypto::Address{}});
    return separator;
}

crypto::Hash256 agent_digest(const crypto::Hash256& connection_id, Network network) {
    static const crypto::Hash256 kAgentType =
        crypto::eip712::type_hash("Agent(string source,bytes32 connectionId)");
    // The order matters: index 0 is mainnet and index 1 testnet, as the lookup below expects.
    static const std::array<crypto::Hash256, 2> kSourceWords{
        crypto::eip712::word_string(agent_source(Network::Mainnet)),
        crypto::eip712::word_string(agent_source(Network::Testnet))};
    // EIP-712 order: the type hash, then the fields as the type string declares them. Swapping
    // words or editing that string changes each digest.
    const std::array<crypto::Hash256, 3> words{
        kAgentType, kSourceWords[network == Network::Mainnet ? 0 : 1], connection_id};
    return crypto::eip712::signing_digest(exchange_domain_separator(),
                                          crypto::eip712::hash_words(words));
}

Result<crypto::RecoverableSignature> sign_l1_action(const crypto::PrivateKey& key,
                                                    const crypto::Hash256& connection_id,
                                                    Network network) {
    return crypto::sign_digest(key, agent_digest(connection_id, network));
}

}  // namespace platform::exchange
