/*
 * Packs each field into a 32-byte word, hashes the words into struct hashes, and joins the
 * domain's hash with a message's hash into the digest to sign.
 */
#include "platform/crypto/eip712.hpp"

#include <algorithm>
#include <array>

#include "platform/crypto/keccak.hpp"

namespace platform::crypto::eip712 {

// hash_words reads an array of words as raw bytes, so padding would change every hash.
static_assert(sizeof(Hash256) == 32, "words must be contiguous 32-byte blocks");

Hash256 word_uint(std::uint64_t value) {
    Hash256 word{};
    // Big-endian, in the last 8 bytes: 258 puts 1 in byte 30 and 2 in byte 31.
    for (int i = 0; i < 8; ++i) word[31 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    return word;
}

Hash256 word_address(const Address& address) {
    Hash256 word{};
    std::copy(address.bytes.begin(), address.bytes.end(), word.begin() + 12);
    return word;
}

Hash256 word_string(std::string_view text) { return keccak256(text); }

Hash256 type_hash(std::string_view encoded_type) { return keccak256(encoded_type); }

Hash256 hash_words(std::span<const Hash256> words) {
    return keccak256(std::span(reinterpret_cast<const std::uint8_t*>(words.data()), words.size_bytes()));
}

Hash256 domain_separator(const Domain& domain) {
    // Hashed once, on the first call. The text and the word order below must agree exactly, or
    // verifiers compute another separator.
    static const Hash256 kDomainType = type_hash(
        "EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)");
    const std::array<Hash256, 5> words{kDomainType, word_string(domain.name),
                                       word_string(domain.version), word_uint(domain.chain_id),
                                       word_address(domain.verifying_contract)};
    return hash_words(words);
}

Hash256 signing_digest(const Hash256& domain_separator, const Hash256& struct_hash) {
    // 2 prefix bytes plus two 32-byte hashes, starting at offsets 2 and 34.
    std::array<std::uint8_t, 66> data{};
    data[0] = 0x19;
    data[1] = 0x01;
    std::copy(domain_separator.begin(), domain_separator.end(), data.begin() + 2);
    std::copy(struct_hash.begin(), struct_hash.end(), data.begin() + 34);
    return keccak256(data);
}

}  // namespace platform::crypto::eip712
