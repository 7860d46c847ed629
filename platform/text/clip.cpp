#include "platform/text/clip.hpp"

namespace platform::text {

std::string clipped(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t end = limit;
    // Back off continuation bytes (at most the three of one character) so a multi-byte
    // character is kept whole or left out.
    while (end > 0 && limit - end < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    std::string out(text.substr(0, end));
    out += "\u2026(cut from ";
    out += std::to_string(text.size());
    out += " bytes)";
    return out;
}

}  // namespace platform::text
