/*
 * Hashes bytes or text with Crypto++'s Keccak_256; the text overload views its characters as
 * bytes, without copying, and calls the byte overload.
 */
#include "platform/crypto/keccak.hpp"

#include <cryptopp/keccak.h>

namespace platform::crypto {

Hash256 keccak256(std::span<const std::uint8_t> data) {
    CryptoPP::Keccak_256 hash;
    Hash256 out;
    hash.CalculateDigest(out.data(), data.data(), data.size());
    return out;
}

Hash256 keccak256(std::string_view text) {
    return keccak256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace platform::crypto
