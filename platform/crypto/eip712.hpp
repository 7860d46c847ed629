#pragma once
// EIP-712 typed-data hashing: ABI words for the field types we sign, struct hashes,
// domain separators and the final "\x19\x01" digest.

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/crypto/address.hpp"
#include "platform/crypto/bytes.hpp"

namespace platform::crypto::eip712 {

// One 32-byte ABI word per field, as encodeData lays them out.
Hash256 word_uint(std::uint64_t value);        // uint8..uint256 holding a 64-bit value
Hash256 word_address(const Address& address);  // left-padded with zeros
Hash256 word_string(std::string_view text);    // Keccak-256 of the UTF-8 bytes

// Keccak-256 of an encoded type, e.g. "Agent(string source,bytes32 connectionId)".
Hash256 type_hash(std::string_view encoded_type);

// Keccak-256 of the words in order; pass the type hash first to get hashStruct.
Hash256 hash_words(std::span<const Hash256> words);

struct Domain {
    std::string_view name;
    std::string_view version;
    std::uint64_t chain_id = 0;
    Address verifying_contract;
};

// hashStruct of EIP712Domain(string name,string version,uint256 chainId,address verifyingContract).
Hash256 domain_separator(const Domain& domain);

// Keccak-256("\x19\x01" ‖ domain separator ‖ struct hash): the digest a wallet signs.
Hash256 signing_digest(const Hash256& domain_separator, const Hash256& struct_hash);

}  // namespace platform::crypto::eip712
