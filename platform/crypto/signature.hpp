#pragma once
// Recoverable ECDSA over secp256k1 on a 32-byte digest, in Ethereum's r, s, v form.
// Signatures are deterministic (RFC 6979) and low-s.

#include <cstdint>
#include <optional>

#include "platform/crypto/address.hpp"
#include "platform/crypto/bytes.hpp"
#include "platform/crypto/private_key.hpp"
#include "platform/result/result.hpp"

namespace platform::crypto {

struct RecoverableSignature {
    Hash256 r{};
    Hash256 s{};
    std::uint8_t recovery_id = 0;  // 0 or 1

    std::uint8_t v() const { return static_cast<std::uint8_t>(27 + recovery_id); }
    friend bool operator==(const RecoverableSignature&, const RecoverableSignature&) = default;
};

// v = 27 or 28 gives recovery id 0 or 1; anything else is not a valid v.
std::optional<std::uint8_t> recovery_id_from_v(std::uint64_t v);

Result<RecoverableSignature> sign_digest(const PrivateKey& key, const Hash256& digest);

// The address whose key made `signature` over `digest`. Fails for r or s outside
// the group order or a point that does not exist.
Result<Address> recover_signer(const Hash256& digest, const RecoverableSignature& signature);

}  // namespace platform::crypto
