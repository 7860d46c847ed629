#pragma once
// Fixed-size byte values shared by the hashing and signing code.

#include <array>
#include <cstdint>

namespace platform::crypto {

// A Keccak-256 digest, an EIP-712 struct hash or an ECDSA scalar: 32 big-endian bytes.
using Hash256 = std::array<std::uint8_t, 32>;

}  // namespace platform::crypto
