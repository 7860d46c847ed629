/*
 * Builds secret keys from hexadecimal text, raw bytes or system randomness, and returns one only
 * after libsecp256k1 has accepted its value. Each factory fills a local key before checking it, so
 * when a check fails the destructor wipes what was already written. Moves copy the array and then
 * wipe the source, because moving a std::array of bytes leaves the old contents in place.
 */
#include "platform/crypto/private_key.hpp"

#include <algorithm>
#include <ostream>

#include "platform/crypto/hex.hpp"
#include "platform/crypto/secp256k1_context.hpp"

namespace platform::crypto {
namespace {

bool in_range(std::span<const std::uint8_t, PrivateKey::kSize> bytes) {
    return secp256k1_ec_seckey_verify(detail::secp_context(), bytes.data()) == 1;
}

}  // namespace

Result<PrivateKey> PrivateKey::parse_hex(std::string_view text) {
    PrivateKey key;
    if (!decode_hex(strip_0x(text), key.bytes_)) {
        return Error{"private key must be 64 hexadecimal digits"};
    }
    if (!in_range(key.bytes_)) return Error{"private key is out of range"};
    return key;
}

Result<PrivateKey> PrivateKey::from_bytes(std::span<const std::uint8_t> bytes) {
    // The size is checked before the copy, since bytes_ has room for exactly kSize bytes and a
    // longer span would write past it.
    if (bytes.size() != kSize) return Error{"private key must be 32 bytes"};
    PrivateKey key;
    std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
    if (!in_range(key.bytes_)) return Error{"private key is out of range"};
    return key;
}

Result<PrivateKey> PrivateKey::generate() {
    PrivateKey key;
    // A draw outside 1..n-1 has probability about 2^-128; redraw rather than reduce.
    do {
        if (!detail::os_random(key.bytes_.data(), key.bytes_.size())) {
            return Error{"secure random generator unavailable"};
        }
    } while (!in_range(key.bytes_));
    return key;
}

PrivateKey::PrivateKey(PrivateKey&& other) noexcept : bytes_(other.bytes_) {
    detail::secure_wipe(other.bytes_.data(), other.bytes_.size());
}

PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
    // Without this test a self-move would wipe the key it is meant to keep.
    if (this != &other) {
        bytes_ = other.bytes_;
        detail::secure_wipe(other.bytes_.data(), other.bytes_.size());
    }
    return *this;
}

PrivateKey::~PrivateKey() { detail::secure_wipe(bytes_.data(), bytes_.size()); }

void PrintTo(const PrivateKey&, std::ostream* os) { *os << "PrivateKey(<redacted>)"; }

}  // namespace platform::crypto
