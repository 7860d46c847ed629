/*
 * Picks out code points that must not appear raw in a line and writes a code point as a
 * fixed-width hex escape.
 */
#include "platform/text/line_escape.hpp"

#include <string_view>

namespace platform::text {

bool breaks_lines(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

void append_unicode_escape(std::string& out, char32_t cp) {
    constexpr std::string_view hex = "0123456789abcdef";
    out += "\\u";
    // Emits four bits at a time from the top: 0x1B gives "001b". Bits above the low sixteen would
    // be lost.
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
}

}  // namespace platform::text
