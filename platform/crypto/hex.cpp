/*
 * Converts bytes to hex text and back, one 4-bit half per digit, high half first; decoding is all
 * or nothing.
 */
#include "platform/crypto/hex.hpp"

#include <algorithm>

namespace platform::crypto {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Returns -1 for a non-digit, which decode_hex tests before combining the halves.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    append_hex(out, bytes);
    return out;
}

std::string to_prefixed_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(2 + bytes.size() * 2);
    out += "0x";
    append_hex(out, bytes);
    return out;
}

bool decode_hex(std::string_view text, std::span<std::uint8_t> out) {
    // The exact length check keeps the indexing below in range and rejects odd digit counts.
    if (text.size() != out.size() * 2) {
        std::fill(out.begin(), out.end(), std::uint8_t{0});
        return false;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = digit_value(text[2 * i]);
        const int lo = digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            // Also wipes the bytes decoded before the bad digit.
            std::fill(out.begin(), out.end(), std::uint8_t{0});
            return false;
        }
        // "af" gives 10 << 4 | 15 = 175.
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

// "0X" stays in place, so decode_hex then fails on it.
std::string_view strip_0x(std::string_view text) {
    if (text.starts_with("0x")) text.remove_prefix(2);
    return text;
}

}  // namespace platform::crypto
