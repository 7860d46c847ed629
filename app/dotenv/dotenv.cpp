/*
 * Locates the directory of the .env file, splits the file's text into keys and values, and sets
 * them in the environment overlay. Parsing yields views and copies no text, so the buffer must
 * stay alive until the last assignment is set. Lines that do not parse are remembered by number
 * and do not stop the rest from being applied.
 */
#include "app/dotenv/dotenv.hpp"

#include "platform/env/environment.hpp"
#include "platform/env/secret_file.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

#include <system_error>

namespace tarnwell::dotenv {
namespace {

constexpr std::string_view kLogTarget = "tarnwell_app::engine_task";  // read at engine start

// Takes decoded code points, not bytes. The letter à is stored as C3 A0, and a test on bytes would
// take its second half for a no-break space.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Trims Unicode White_Space from both ends of valid UTF-8 text.
std::string_view trim(std::string_view s) {
    char32_t cp = 0;
    std::size_t start = 0;
    while (start < s.size()) {
        const std::size_t n = platform::text::decode_utf8(s, start, cp);
        if (n == 0 || !is_white_space(cp)) break;
        start += n;
    }
    // The decoder runs forwards, so the end is found by walking the rest and noting where the last
    // non-space character stopped. For "a b" with two spaces after it, content_end goes to 1,
    // stays there over the inner space, and ends at 3.
    std::size_t end = start;
    std::size_t content_end = start;
    while (end < s.size()) {
        const std::size_t n = platform::text::decode_utf8(s, end, cp);
        // A length of 0 would leave end in place and loop forever, so the rest is returned with
        // its tail untrimmed.
        if (n == 0) return s.substr(start);
        end += n;
        if (!is_white_space(cp)) content_end = end;
    }
    return s.substr(start, content_end - start);
}

// Removes every double quote at either end, paired or not, so a lone quote becomes empty text.
// Inner quotes and single quotes stay.
std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

}  // namespace

ParsedFile parse(std::string_view text) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    ParsedFile out;
    std::size_t number = 0;
    while (!text.empty()) {
        // Counted before any line is skipped, so blank lines and comments are included and the
        // numbers match the file.
        ++number;
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // npos + 1 wraps to 0, which would yield the same text again without end, so a last line
        // with no newline is handled apart.
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (!line.empty() && line.back() == '\r' && newline != std::string_view::npos) line.remove_suffix(1);

        const std::string_view content = trim(line);
        if (content.empty() || content.front() == '#') continue;  // a blank line or a comment
        // The first equals sign splits the line, so A=b=c gives the key A and the value b=c.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            out.unparsable_lines.push_back(number);
            continue;
        }
        const std::string_view key = trim(line.substr(0, equals));
        // Trimming comes before the quotes are removed, so spaces outside the quotes go and spaces
        // inside them are kept.
        const std::string_view value = strip_quotes(trim(line.substr(equals + 1)));
        if (key.empty() || key.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
            out.unparsable_lines.push_back(number);  // the environment cannot take these
            continue;
        }
        out.assignments.emplace_back(key, value);
    }
    return out;
}

std::filesystem::path base_directory_of(const std::filesystem::path& executable) {
    const std::filesystem::path directory = executable.parent_path();
    const std::string last = directory.filename().string();
    const std::filesystem::path parent = directory.parent_path();
    // /work/target/release/app gives /work, while /opt/release/app gives /opt/release because the
    // folder above is not named target.
    if ((last == "debug" || last == "release") && parent.filename() == "target") return parent.parent_path();
    return directory;
}

std::filesystem::path base_directory() {
    std::error_code error;
    // On Linux this link leads to the running program, whatever directory it was started from.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && executable.has_parent_path()) return base_directory_of(executable);
    auto current = std::filesystem::current_path(error);
    return error ? std::filesystem::path{} : current;
}

void apply_file(const std::filesystem::path& base) {
    const auto text = platform::env::read_secret_file(base / ".env");
    // Parsing relies on this check, since trim stops at bytes it cannot decode.
    if (!text || !platform::text::is_valid_utf8(text->text())) return;
    const ParsedFile parsed = parse(text->text());
    for (std::size_t number : parsed.unparsable_lines)
        platform::log::warn(kLogTarget, "ignoring a .env line that does not parse", {{"line", number}});
    for (const auto& [key, value] : parsed.assignments) platform::env::set(key, value);
}

}  // namespace tarnwell::dotenv
