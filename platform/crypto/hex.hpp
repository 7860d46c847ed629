#pragma once
// Hexadecimal text of byte strings, in the forms the exchange and wallets use.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::crypto {

// Lower-case digits, two per byte, without a prefix.
std::string to_hex(std::span<const std::uint8_t> bytes);
void append_hex(std::string& out, std::span<const std::uint8_t> bytes);

// "0x" followed by the lower-case digits.
std::string to_prefixed_hex(std::span<const std::uint8_t> bytes);

// Decodes exactly out.size() bytes from text of exactly 2 * out.size() digits of either
// case (no prefix). False on any other length or a non-hex character; out is then
// left zeroed, so a partly decoded secret never lingers.
bool decode_hex(std::string_view text, std::span<std::uint8_t> out);

// Strips one leading "0x" (lower-case x only), if present.
std::string_view strip_0x(std::string_view text);

}  // namespace platform::crypto
