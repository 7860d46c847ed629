#include "platform/text/clip.hpp"

namespace platform::text {
namespace {

// The end of `text`'s first bytes up to `limit` (below its size): continuation bytes, at most
// the three of one character, are backed off so a multi-byte character is kept whole or left out.
std::size_t character_end(std::string_view text, std::size_t limit) {
    std::size_t end = limit;
    while (end > 0 && limit - end < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

}  // namespace

std::string clipped(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::string out(text.substr(0, character_end(text, limit)));
    out += "\u2026(cut from ";
    out += std::to_string(text.size());
    out += " bytes)";
    return out;
}

std::string reply_excerpt(std::string_view text) {
    if (text.size() <= kQuotedReplyLimit) return std::string(text);
    return std::string(text.substr(0, character_end(text, kQuotedReplyLimit))) + "...";
}

}  // namespace platform::text
