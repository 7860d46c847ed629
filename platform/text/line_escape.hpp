#pragma once
// Characters that would break a line of text apart or act on a terminal, and the escape that
// writes one of them as plain text instead.

#include <string>

namespace platform::text {

// Controls, C1 controls, and the line and paragraph separators.
bool breaks_lines(char32_t cp);

// "\u" and four lower-case hexadecimal digits; every character above lies below U+10000.
void append_unicode_escape(std::string& out, char32_t cp);

}  // namespace platform::text
