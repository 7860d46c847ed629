#pragma once
// Minisign signatures as the updater receives them: Ed25519 over the BLAKE2b-512 hash of the
// file ("ED" form), plus a second signature binding the trusted comment. Keys and signatures
// are accepted as their file text or as base64 of that text (how manifests carry them).

#include "platform/result/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::shell {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};         // over BLAKE2b-512 of the file
    std::string trusted_comment;                       // text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted comment
};

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks the key id, the file signature and the trusted comment's signature.
Result<void> verify_minisign(std::span<const std::uint8_t> data, const MinisignSignature& signature,
                             const MinisignPublicKey& key);

// Convenience over the setting and manifest texts.
Result<void> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_text,
                             std::string_view public_key_text);

// Standard base64 with padding; nothing on malformed input.
Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace platform::shell
