#include "app/main/reply_line.hpp"

#include "platform/log/log.hpp"
#include "platform/text/line_escape.hpp"
#include "platform/text/utf8.hpp"

#include <string_view>

namespace tarnwell::app_main {
namespace {

using platform::text::append_unicode_escape;
using platform::text::breaks_lines;

// The JSON text on one line and of the same meaning: in strings such characters become \u
// escapes and bytes that are not UTF-8 become U+FFFD; between tokens line breaks become spaces.
// Command answers are JSON already (the database's readers write theirs by hand, and without
// a check of their UTF-8), so this works on the text instead of parsing it again.
void append_one_line_json(std::string& out, std::string_view json) {
    bool in_string = false;
    bool after_backslash = false;
    for (std::size_t i = 0; i < json.size();) {
        char32_t cp = 0;
        const std::size_t length = platform::text::decode_utf8(json, i, cp);
        if (length == 0) {
            append_unicode_escape(out, 0xFFFD);
            after_backslash = false;
            ++i;
            continue;
        }
        const bool escaped_here = after_backslash;
        after_backslash = false;
        if (!in_string && (cp == '\n' || cp == '\r' || cp == '\t')) out += ' ';
        else if (breaks_lines(cp)) append_unicode_escape(out, cp);
        else {
            if (cp == '"' && !escaped_here) in_string = !in_string;
            else if (cp == '\\' && in_string && !escaped_here) after_backslash = true;
            out.append(json, i, length);
        }
        i += length;
    }
}

}  // namespace

std::string reply_line(const platform::shell::CommandOutcome& outcome) {
    if (!outcome.ok) return "reply: error " + platform::log::escaped(outcome.body);
    std::string line = "reply: ok ";
    line.reserve(line.size() + outcome.body.size());
    append_one_line_json(line, outcome.body);
    return line;
}

}  // namespace tarnwell::app_main
