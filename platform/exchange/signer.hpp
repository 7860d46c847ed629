#pragma once
// The trading key with its address and its own nonce sequence: what the order path
// holds (shared, e.g. through std::shared_ptr<const Signer>) to sign exchange actions.

#include <cstdint>
#include <string>

#include "platform/crypto/address.hpp"
#include "platform/crypto/private_key.hpp"
#include "platform/crypto/signature.hpp"
#include "platform/exchange/actions.hpp"
#include "platform/exchange/network.hpp"
#include "platform/exchange/nonce_source.hpp"
#include "platform/result/result.hpp"

namespace platform::exchange {

class Signer {
public:
    explicit Signer(crypto::PrivateKey key);

    const crypto::Address& address() const { return address_; }

    // The next nonce for an action of this signer: calendar milliseconds, strictly
    // increasing across all threads that share the signer.
    std::uint64_t next_nonce() const { return nonces_.next(); }

    // The signed "/exchange" request body, {"action":…,"nonce":…,"signature":{"r","s","v"}};
    // `nonce` normally comes from next_nonce().
    Result<std::string> signed_body(const OrderAction& action, std::uint64_t nonce, Network network) const;
    Result<std::string> signed_body(const CancelByCloidAction& action, std::uint64_t nonce,
                                    Network network) const;

    // The signature alone.
    Result<crypto::RecoverableSignature> sign_action(const OrderAction& action, std::uint64_t nonce,
                                                     Network network) const;
    Result<crypto::RecoverableSignature> sign_action(const CancelByCloidAction& action,
                                                     std::uint64_t nonce, Network network) const;

private:
    crypto::PrivateKey key_;
    crypto::Address address_;
    mutable NonceSource nonces_;
};

}  // namespace platform::exchange
