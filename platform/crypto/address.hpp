#pragma once
// Ethereum-style 20-byte account addresses: derivation from keys and their text forms.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "platform/crypto/private_key.hpp"
#include "platform/result/result.hpp"

namespace platform::crypto {

struct Address {
    std::array<std::uint8_t, 20> bytes{};

    friend bool operator==(const Address&, const Address&) = default;
};

// Uncompressed public key without the 0x04 tag: x then y, 32 bytes each.
using PublicKey = std::array<std::uint8_t, 64>;

PublicKey public_key_of(const PrivateKey& key);
// The last 20 bytes of Keccak-256 over the 64-byte public key.
Address address_of(const PublicKey& public_key);
Address address_of(const PrivateKey& key);

// "0x" and 40 lower-case digits: the form stored and sent to the exchange.
std::string lower_hex_text(const Address& address);
// "0x" and 40 digits in EIP-55 mixed-case checksum form.
std::string checksum_text(const Address& address);

// An optional "0x" (lower-case x) and exactly 40 hexadecimal digits of either case;
// the letter case is not checked against the checksum.
Result<Address> parse_address(std::string_view text);

void PrintTo(const Address& address, std::ostream* os);

}  // namespace platform::crypto
