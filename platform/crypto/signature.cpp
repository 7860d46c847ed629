/*
 * Signs digests and recovers signer addresses through libsecp256k1's recoverable signatures, using
 * the shared context. The library works with an opaque signature, so both directions pass through
 * a 64-byte compact form, r followed by s, with the recovery id kept beside it. Recovery rebuilds
 * the public key from signature and digest, then derives the address from that key.
 */
#include "platform/crypto/signature.hpp"

#include <algorithm>
#include <array>

#include <secp256k1_recovery.h>

#include "platform/crypto/secp256k1_context.hpp"

namespace platform::crypto {

std::optional<std::uint8_t> recovery_id_from_v(std::uint64_t v) {
    if (v == 27 || v == 28) return static_cast<std::uint8_t>(v - 27);
    return std::nullopt;
}

Result<RecoverableSignature> sign_digest(const PrivateKey& key, const Hash256& digest) {
    const secp256k1_context* ctx = detail::secp_context();
    secp256k1_ecdsa_recoverable_signature sig;
    // The null nonce function selects the library's deterministic default, and the null data adds
    // no extra entropy, so the same key and digest give the same signature.
    if (secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest.data(), key.secret_bytes().data(),
                                         nullptr, nullptr) != 1) {
        return Error{"signing failed"};
    }
    std::array<std::uint8_t, 64> compact{};
    int recid = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, compact.data(), &recid, &sig);
    RecoverableSignature out;
    std::copy(compact.begin(), compact.begin() + 32, out.r.begin());
    std::copy(compact.begin() + 32, compact.end(), out.s.begin());
    out.recovery_id = static_cast<std::uint8_t>(recid);
    return out;
}

Result<Address> recover_signer(const Hash256& digest, const RecoverableSignature& signature) {
    const secp256k1_context* ctx = detail::secp_context();
    // The library also knows ids 2 and 3, but v has only 27 and 28 here, so those are refused
    // before parsing.
    if (signature.recovery_id > 1) return Error{"invalid recovery id"};
    std::array<std::uint8_t, 64> compact{};
    std::copy(signature.r.begin(), signature.r.end(), compact.begin());
    std::copy(signature.s.begin(), signature.s.end(), compact.begin() + 32);
    secp256k1_ecdsa_recoverable_signature sig;
    if (secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &sig, compact.data(),
                                                            signature.recovery_id) != 1) {
        return Error{"invalid signature"};
    }
    secp256k1_pubkey pubkey;
    if (secp256k1_ecdsa_recover(ctx, &pubkey, &sig, digest.data()) != 1) {
        return Error{"signature does not recover to a key"};
    }
    std::array<std::uint8_t, 65> serialized{};
    // In and out parameter: it passes the buffer's capacity in and receives the length written, 65
    // for the uncompressed form.
    std::size_t size = serialized.size();
    secp256k1_ec_pubkey_serialize(ctx, serialized.data(), &size, &pubkey, SECP256K1_EC_UNCOMPRESSED);
    PublicKey public_key;
    // Byte 0 is the format tag 0x04; the 64 bytes after it are the x and y coordinates that form
    // the key.
    std::copy(serialized.begin() + 1, serialized.end(), public_key.begin());
    return address_of(public_key);
}

}  // namespace platform::crypto
