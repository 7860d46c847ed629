/*
 * Picks a MIME type for a served file from two constexpr tables. content_type_for tries the
 * leading bytes first and falls back to the name, except for paths ending in ".svg", which go
 * straight to the extension table. The results are views of string literals in those tables, so
 * they stay valid for the life of the program.
 */
#include "platform/shell/content_type.hpp"

#include <array>
#include <cctype>
#include <string>

namespace platform::shell {
namespace {

struct Signature {
    std::string_view magic;
    std::size_t offset;
    std::string_view type;
};

using namespace std::string_view_literals;

// The sv suffix keeps the embedded NUL bytes that a plain C string would stop at. The wasm entry
// is split in two literals because a hex escape takes every hex digit after it and would swallow
// the "a" of "asm".
constexpr std::array signatures{
    Signature{"\x89PNG\r\n\x1a\n"sv, 0, "image/png"},
    Signature{"\xff\xd8\xff"sv, 0, "image/jpeg"},
    Signature{"GIF87a"sv, 0, "image/gif"},
    Signature{"GIF89a"sv, 0, "image/gif"},
    Signature{"WEBP"sv, 8, "image/webp"},
    Signature{"\x00\x00\x01\x00"sv, 0, "image/vnd.microsoft.icon"},
    Signature{"BM"sv, 0, "image/bmp"},
    Signature{"%PDF-"sv, 0, "application/pdf"},
    Signature{"wOFF"sv, 0, "font/woff"},
    Signature{"wOF2"sv, 0, "font/woff2"},
    Signature{"\x00\x01\x00\x00\x00"sv, 0, "font/ttf"},
    Signature{"OTTO"sv, 0, "font/otf"},
    Signature{"\x00" "asm"sv, 0, "application/wasm"},
};

struct Extension {
    std::string_view suffix;
    std::string_view type;
};

constexpr std::array extensions{
    Extension{"html", "text/html"},        Extension{"htm", "text/html"},
    Extension{"js", "text/javascript"},    Extension{"mjs", "text/javascript"},
    Extension{"css", "text/css"},          Extension{"svg", "image/svg+xml"},
    Extension{"json", "application/json"}, Extension{"map", "application/json"},
    Extension{"png", "image/png"},         Extension{"jpg", "image/jpeg"},
    Extension{"jpeg", "image/jpeg"},       Extension{"gif", "image/gif"},
    Extension{"webp", "image/webp"},       Extension{"ico", "image/vnd.microsoft.icon"},
    Extension{"woff", "font/woff"},        Extension{"woff2", "font/woff2"},
    Extension{"ttf", "font/ttf"},          Extension{"otf", "font/otf"},
    Extension{"wasm", "application/wasm"}, Extension{"txt", "text/plain"},
    Extension{"webmanifest", "application/manifest+json"},
};

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string_view type_from_signature(std::string_view bytes) {
    for (const auto& signature : signatures) {
        if (bytes.size() >= signature.offset + signature.magic.size() &&
            bytes.substr(signature.offset, signature.magic.size()) == signature.magic) {
            // RIFF is a container shared by other formats, so "WEBP" at offset 8 counts only when
            // bytes 0 to 3 say "RIFF".
            if (signature.offset == 8 && bytes.substr(0, 4) != "RIFF") continue;
            return signature.type;
        }
    }
    return {};
}

std::string_view type_from_extension(std::string_view path) {
    const auto slash = path.rfind('/');
    // Cutting at the last slash keeps a dot in a directory from counting: "/v1.2/readme" gives
    // "readme", which has no extension.
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "text/html";
    std::string extension(name.substr(dot + 1));
    // The cast matters: tolower is undefined for negative values, which a plain char above 0x7F
    // can have.
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& entry : extensions)
        if (entry.suffix == extension) return entry.type;
    return "text/html";
}

std::string_view content_type_for(std::string_view requested_path, std::string_view bytes) {
    // An SVG is text; its type comes from its name, never from what its bytes look like.
    if (!ends_with(requested_path, ".svg")) {
        if (const auto sniffed = type_from_signature(bytes); !sniffed.empty()) return sniffed;
    }
    return type_from_extension(requested_path);
}

}  // namespace platform::shell
