/*
 * Turns minisign key and signature texts into fixed-size binary fields and checks a block of data
 * against them with OpenSSL. The text overload of verify_minisign parses both inputs and hands
 * them to the overload on parsed values, which compares key ids, hashes the data and makes two
 * Ed25519 checks under the same key. Both parsers first normalise their input with file_text, then
 * split it into lines and decode the base64 ones. Exact decoded lengths are checked before any
 * field is cut out. No state is kept between calls.
 */
#include "platform/shell/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace platform::shell {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The views point into the caller's text, so that text must outlive them. A final newline adds no
// empty last line: "a\nb\n" gives two entries. A blank line in the middle stays as an empty entry,
// which keeps indexes true to the file.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The file text itself, or the text that a base64 setting decodes to.
std::string file_text(std::string_view text) {
    text = trim(text);
    if (text.find("untrusted comment:") != std::string_view::npos) return std::string(text);
    if (auto decoded = base64_decode(text); decoded && decoded->find("untrusted comment:") != std::string::npos)
        return *decoded;
    // Neither form holds the marker, as with a bare base64 key line. The trimmed text goes on, and
    // the parser decides whether it is usable.
    return std::string(text);
}

// N comes from the destination array and the view's length is not consulted, so callers must have
// checked that at least N bytes are there.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::memcpy(out.data(), bytes.data(), N);
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool ed25519_verify(const MinisignPublicKey& key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
    // A failed key import or context allocation leaves a null pointer, which unique_ptr does not
    // pass to its deleter.
    PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()),
                 &EVP_PKEY_free);
    MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!pkey || !ctx) return false;
    // The digest type stays null because Ed25519 does its own hashing; OpenSSL then takes the
    // whole message in one call instead of in updates.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Only 1 means a valid signature; 0 and negative results both count as failure.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

Result<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1 ||
        length != digest.size())
        return Error{"BLAKE2b-512 is unavailable"};
    return digest;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
    text = trim(text);
    // Empty text passes this test and decodes to an empty string, which the parsers here reject by
    // its length.
    if (text.size() % 4 != 0) return Error{"invalid base64"};
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            std::uint32_t value = 0;
            if (c == '=') {
                // Padding only in the last group's last two places.
                if (i + 4 != text.size() || j < 2) return Error{"invalid base64"};
                ++padding;
            } else {
                // Once a '=' was seen, the rest of the group must be '=' too: "AB=C" fails here at
                // its last character.
                if (padding > 0) return Error{"invalid base64"};
                const auto pos = alphabet.find(c);
                if (pos == std::string_view::npos) return Error{"invalid base64"};
                value = static_cast<std::uint32_t>(pos);
            }
            // Padding adds six zero bits, so a group is 24 bits wide in every case. "TWE=" has the
            // values 19, 22, 4 and 0, giving 0x4D6100; with one padding character only the top two
            // bytes, "Ma", are written.
            group = (group << 6) | value;
        }
        out.push_back(static_cast<char>((group >> 16) & 0xff));
        if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xff));
        if (padding < 1) out.push_back(static_cast<char>(group & 0xff));
    }
    return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // Missing bytes count as zero bits. The single byte 0x4D gives the group 0x4D0000, whose
        // first two indexes are 19 and 16, so the output is "TQ==".
        std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (n > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (n > 2) group |= bytes[i + 2];
        out.push_back(alphabet[(group >> 18) & 63]);
        out.push_back(alphabet[(group >> 12) & 63]);
        out.push_back(n > 1 ? alphabet[(group >> 6) & 63] : '=');
        out.push_back(n > 2 ? alphabet[group & 63] : '=');
    }
    return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view setting) {
    const std::string text = file_text(setting);
    std::string_view key_line;
    for (const auto line : lines_of(text)) {
        if (trim(line).empty() || line.starts_with("untrusted comment:")) continue;
        key_line = trim(line);
        break;
    }
    // If no line qualified, key_line is still empty and the size test below refuses it.
    auto bytes = base64_decode(key_line);
    // The 42 bytes are a two-byte algorithm tag, the 8-byte key id and the 32-byte key, cut out
    // below at offsets 2 and 10.
    if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed") return Error{"invalid minisign public key"};
    MinisignPublicKey key;
    copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_into(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view setting) {
    const std::string text = file_text(setting);
    const auto lines = lines_of(text);
    // untrusted comment, signature, trusted comment, global signature
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with("trusted comment: "))
        return Error{"invalid minisign signature"};
    auto signature_bytes = base64_decode(lines[1]);
    // The 74 bytes are the tag, the 8-byte key id and the 64-byte signature.
    if (!signature_bytes || signature_bytes->size() != 74) return Error{"invalid minisign signature"};
    if (signature_bytes->substr(0, 2) != "ED")
        return Error{"unsupported minisign signature: the file must be signed over its BLAKE2b-512 hash"};
    auto global_bytes = base64_decode(lines[3]);
    if (!global_bytes || global_bytes->size() != 64) return Error{"invalid minisign signature"};
    MinisignSignature signature;
    copy_into(signature.key_id, std::string_view(*signature_bytes).substr(2, 8));
    copy_into(signature.signature, std::string_view(*signature_bytes).substr(10, 64));
    // The comment is kept as it stands in the line, without trimming, because the global signature
    // covers its exact bytes.
    signature.trusted_comment = std::string(lines[2].substr(std::string_view("trusted comment: ").size()));
    copy_into(signature.global_signature, *global_bytes);
    return signature;
}

Result<void> verify_minisign(std::span<const std::uint8_t> data, const MinisignSignature& signature,
                             const MinisignPublicKey& key) {
    // A mismatch ends the check before the data is hashed and gets its own message.
    if (signature.key_id != key.key_id)
        return Error{"the update is signed with a different key than the application trusts"};
    auto digest = blake2b512(data);
    if (!digest) return digest.error();
    // The signed message is the 64-byte digest, not the data itself.
    if (!ed25519_verify(key, signature.signature, *digest)) return Error{"the update's signature does not verify"};
    // The second message is the 64 signature bytes followed directly by the comment, without its
    // "trusted comment: " prefix. Including the signature ties the comment to this file: a comment
    // taken from another signature fails.
    std::vector<std::uint8_t> bound(signature.signature.begin(), signature.signature.end());
    bound.insert(bound.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verify(key, signature.global_signature, bound))
        return Error{"the update's trusted comment signature does not verify"};
    return {};
}

Result<void> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_text,
                             std::string_view public_key_text) {
    // The key is parsed first, so when both texts are malformed the error names the key.
    auto key = parse_minisign_public_key(public_key_text);
    if (!key) return key.error();
    auto signature = parse_minisign_signature(signature_text);
    if (!signature) return signature.error();
    return verify_minisign(data, *signature, *key);
}

}  // namespace platform::shell
