#include "platform/crypto/address.hpp"

#include <algorithm>
#include <ostream>

#include "platform/crypto/hex.hpp"
#include "platform/crypto/keccak.hpp"
#include "platform/crypto/secp256k1_context.hpp"

namespace platform::crypto {

PublicKey public_key_of(const PrivateKey& key) {
    const secp256k1_context* ctx = detail::secp_context();
    secp256k1_pubkey pubkey;
    // A PrivateKey is validated on construction, so this only fails on a moved-from key,
    // whose zero bytes yield no public key; the all-zero result makes that visible.
    PublicKey out{};
    if (secp256k1_ec_pubkey_create(ctx, &pubkey, key.secret_bytes().data()) != 1) return out;
    std::array<std::uint8_t, 65> serialized{};
    std::size_t size = serialized.size();
    secp256k1_ec_pubkey_serialize(ctx, serialized.data(), &size, &pubkey, SECP256K1_EC_UNCOMPRESSED);
    std::copy(serialized.begin() + 1, serialized.end(), out.begin());
    return out;
}

Address address_of(const PublicKey& public_key) {
    const Hash256 digest = keccak256(public_key);
    Address address;
    std::copy(digest.end() - 20, digest.end(), address.bytes.begin());
    return address;
}

Address address_of(const PrivateKey& key) { return address_of(public_key_of(key)); }

std::string lower_hex_text(const Address& address) { return to_prefixed_hex(address.bytes); }

std::string checksum_text(const Address& address) {
    std::string text = to_hex(address.bytes);
    // EIP-55: a letter is upper-cased when the matching nibble of the hash of the
    // lower-case text is 8 or more.
    const Hash256 digest = keccak256(std::string_view(text));
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t nibble = (i % 2 == 0) ? digest[i / 2] >> 4 : digest[i / 2] & 0x0f;
        if (text[i] >= 'a' && nibble >= 8) text[i] = static_cast<char>(text[i] - 'a' + 'A');
    }
    return "0x" + text;
}

Result<Address> parse_address(std::string_view text) {
    Address address;
    if (!decode_hex(strip_0x(text), address.bytes)) {
        return Error{"address must be 40 hexadecimal digits"};
    }
    return address;
}

void PrintTo(const Address& address, std::ostream* os) { *os << lower_hex_text(address); }

}  // namespace platform::crypto
