#pragma once
// The ".env" file read at every engine start, and the base directory it lives in.
// Its values go into the in-process environment overlay, never the process environment.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwell::dotenv {

// Views into the parsed text: a key's value is never copied out of the file's (wiped) buffer.
using Assignment = std::pair<std::string_view, std::string_view>;

struct ParsedFile {
    std::vector<Assignment> assignments;     // in file order; later ones win when applied
    std::vector<std::size_t> unparsable_lines;  // 1-based numbers of the lines skipped as malformed
};

// The assignments of a ".env" text, valid while `text` is. A byte-order mark at its start is
// skipped. Blank lines and comments (a "#" first) are skipped quietly; lines without "=", with
// an empty key, or with a NUL in key or value are skipped and their numbers kept.
ParsedFile parse(std::string_view text);

// The executable's directory, or two levels above it when that directory ends in
// target/debug or target/release.
std::filesystem::path base_directory_of(const std::filesystem::path& executable);

// base_directory_of(the running executable); the working directory when that cannot be read;
// the empty path when neither can.
std::filesystem::path base_directory();

// Reads "<base>/.env" as UTF-8 and sets each assignment in the overlay. A missing, unreadable
// or non-UTF-8 file is skipped silently; each malformed line logs one WARN with its number only
// (the line may hold a key). The file's text is wiped before its memory is freed.
void apply_file(const std::filesystem::path& base);

}  // namespace tarnwell::dotenv
