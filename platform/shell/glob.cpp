/*
 * Matches a whole string against a glob in one loop, without recursion. On a mismatch only the
 * last star needs to be widened.
 */
#include "platform/shell/glob.hpp"

#include <cstddef>

namespace platform::shell {
namespace {

// Length of the UTF-8 character at the start of `text` (1 for a stray byte).
std::size_t char_length(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text.front());
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text counts as one byte, so no step goes past the end.
    return length <= text.size() ? length : 1;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one back-tracking point: the last "*" seen.
    std::size_t p = 0, t = 0;
    std::size_t star_p = std::string_view::npos, star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = ++p;
            star_t = t;
            continue;
        }
        if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            t += char_length(text.substr(t));
            continue;
        }
        if (p < pattern.size()) {
            std::size_t literal = p;
            if (pattern[p] == '\\' && p + 1 < pattern.size()) literal = p + 1;
            if (pattern[literal] == text[t]) {
                p = literal + 1;
                ++t;
                continue;
            }
        }
        if (star_p == std::string_view::npos) return false;
        p = star_p;
        // The star takes one more character and the rest is retried. For "a*c" on "abcbc" the star
        // grows from "" to "b", "bc" and "bcb", after which the final "c" ends both.
        star_t += char_length(text.substr(star_t));
        t = star_t;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace platform::shell
