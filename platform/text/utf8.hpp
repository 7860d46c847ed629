#pragma once
// UTF-8 code points, for the few places that look at text character by character.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// Length of the well-formed UTF-8 sequence at `i` (its code point in `cp`), or 0 when the bytes
// there are not UTF-8 (truncated, overlong, surrogate or beyond U+10FFFF).
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp);

bool is_valid_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t cp);

}  // namespace platform::text
