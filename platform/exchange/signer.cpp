/*
 * Builds signed request bodies from typed actions: hash the action with its nonce, sign the hash,
 * then write the action as JSON beside the nonce and signature. The public overloads differ only
 * in action type and meet in one template.
 */
#include "platform/exchange/signer.hpp"

#include "platform/exchange/exchange_request.hpp"
#include "platform/exchange/l1_action.hpp"

namespace platform::exchange {
namespace {

// One order with a client order id is about 170 bytes of JSON.
constexpr std::size_t kTypicalActionJsonSize = 256;

// The signature covers the MessagePack form while the body carries JSON, so both encodings of an
// action must describe the same fields in the same order. The same nonce must go into both as
// well; otherwise the receiver recovers a different signer.
template <typename Action>
Result<std::string> body_of(const Signer& signer, const Action& action, std::uint64_t nonce,
                            Network network) {
    auto signature = signer.sign_action(action, nonce, network);
    if (!signature) return signature.error();
    std::string action_json;
    action_json.reserve(kTypicalActionJsonSize);
    append_json(action_json, action);
    return request_body(action_json, nonce, signature.value());
}

}  // namespace

// The address is derived from key_, not from the moved-from parameter; this relies on key_ being
// declared before address_.
Signer::Signer(crypto::PrivateKey key) : key_(std::move(key)), address_(crypto::address_of(key_)) {}

Result<crypto::RecoverableSignature> Signer::sign_action(const OrderAction& action,
                                                         std::uint64_t nonce, Network network) const {
    return sign_l1_action(key_, action_hash(action, nonce), network);
}

Result<crypto::RecoverableSignature> Signer::sign_action(const CancelByCloidAction& action,
                                                         std::uint64_t nonce, Network network) const {
    return sign_l1_action(key_, action_hash(action, nonce), network);
}

Result<std::string> Signer::signed_body(const OrderAction& action, std::uint64_t nonce,
                                        Network network) const {
    return body_of(*this, action, nonce, network);
}

Result<std::string> Signer::signed_body(const CancelByCloidAction& action, std::uint64_t nonce,
                                        Network network) const {
    return body_of(*this, action, nonce, network);
}

}  // namespace platform::exchange
