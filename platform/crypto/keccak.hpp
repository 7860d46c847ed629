#pragma once
// Keccak-256 as Ethereum uses it: the original Keccak padding, not FIPS-202 SHA3-256.

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/crypto/bytes.hpp"

namespace platform::crypto {

Hash256 keccak256(std::span<const std::uint8_t> data);
Hash256 keccak256(std::string_view text);

}  // namespace platform::crypto
