/*
 * Answers a request URL with a file from the embedded table. request_path() reduces the URL to a
 * readable path and a normalised key; serve_asset() looks the key up, tries the fallbacks in turn,
 * then sets headers, type and body from what it found. Nothing is kept between requests, so the
 * response depends only on the table, the configuration and the URL.
 */
#include "platform/shell/asset_server.hpp"

#include "platform/log/log.hpp"
#include "platform/shell/content_type.hpp"

#include <optional>

namespace platform::shell {
namespace {

constexpr std::string_view log_target = "platform::shell::assets";

// Returns -1 for a character that is no hex digit, which keeps it apart from the digit 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass, so "%252E" becomes "%2E" and not ".". An incomplete or malformed
// escape such as "%2" or "%zz" stays as it is. The result can hold arbitrary bytes, which is why
// request_path() passes it through sanitize_utf8().
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Invalid UTF-8 sequences become U+FFFD, one per maximal invalid prefix.
std::string sanitize_utf8(std::string_view text) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        // Bounds for the second byte only; later ones may be anything from 0x80 to 0xBF. The
        // narrower limits below shut out overlong forms (after E0 and F0), surrogates (after ED)
        // and code points above U+10FFFF (after F4).
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t valid = 1;
        while (valid < length && i + valid < text.size()) {
            const auto c = static_cast<unsigned char>(text[i + valid]);
            const unsigned char lo = valid == 1 ? low : 0x80;
            const unsigned char hi = valid == 1 ? high : 0xBF;
            if (c < lo || c > hi) break;
            ++valid;
        }
        if (valid == length) {
            out.append(text.substr(i, length));
        } else {
            out += replacement;
        }
        // Skips only the bytes that fitted, at least one, so the byte that broke the sequence is
        // read again as a possible lead: E2 82 41 gives one U+FFFD and then "A".
        i += valid;
    }
    return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Compares names with exact case and returns the first match, or null. The pointer refers into
// `headers` and lasts only until that vector changes.
const std::string* AssetResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return &value;
    return nullptr;
}

RequestPath request_path(std::string_view url, std::string_view origin) {
    const auto cut = url.find_first_of("?#");
    if (cut != std::string_view::npos) url = url.substr(0, cut);
    std::string_view raw;
    // The origin must be followed by "/" or by nothing, so a longer host name with the same
    // beginning does not match. A URL of another origin leaves `raw` empty and is treated as a
    // request for the root.
    if (url.substr(0, origin.size()) == origin &&
        (url.size() == origin.size() || url[origin.size()] == '/')) {
        raw = url.substr(origin.size());
    }
    // Removes one slash, before decoding, so an escaped "%2F" at the end is not affected here.
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = sanitize_utf8(percent_decode(raw));
    if (path.empty()) path = "index.html";
    else if (path.front() == '/') path.erase(0, 1);

    // Splits the decoded path, so "%2F" separates components too. For "/a/./b%2Ejs" the path is
    // "a/./b.js" and the key "/a/b.js". A ".." gets no special treatment and is matched like any
    // other name.
    std::string key;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view component(path.data() + start, end - start);
        if (!component.empty() && component != ".") {
            key += '/';
            key += component;
        }
        start = end + 1;
    }
    // Reached when no component is left, as for the raw path "//" or "/.".
    if (key.empty()) key = "/";
    return {std::move(path), std::move(key)};
}

AssetResponse serve_asset(const AssetTable& table, const AssetServerConfig& config, std::string_view url) {
    const auto request = request_path(url, config.origin);

    std::string served_key = request.key;
    std::optional<std::string> bytes = table.get(served_key);
    if (!bytes) {
        for (const std::string& candidate : {request.key + ".html", request.key + "/index.html"}) {
            log::debug(log_target, "asset not found; trying fallback", {{"key", request.key}, {"fallback", candidate}});
            if ((bytes = table.get(candidate))) {
                served_key = candidate;
                break;
            }
        }
    }
    if (!bytes) {
        log::debug(log_target, "asset not found; fallback to index.html", {{"key", request.key}});
        // An unknown path thus gets the main page with status 200; the error below remains for a
        // table where that entry is missing or does not decompress.
        if ((bytes = table.get("/index.html"))) served_key = "/index.html";
    }

    AssetResponse response;
    // Added before the outcome is known, so the error response carries it as well.
    response.headers.emplace_back("Access-Control-Allow-Origin", config.origin);
    if (!bytes) {
        // The path is the page's text: the log carries it as a field, where it is escaped.
        log::error(log_target, "asset not found", {{"path", request.path}});
        response.status = 500;
        response.content_type = "text/plain; charset=utf-8";
        response.body = "asset not found: " + request.path;
        return response;
    }

    // Judged by the key that was served, not the one requested: "/about" answered from
    // "/about.html" also gets the policy.
    const bool html = ends_with(served_key, ".html");
    if (html) {
        // The policy has no nonce or hash to add: no embedded file carries a placeholder and
        // both hash lists are empty, so the configured text is served unchanged.
        response.headers.emplace_back("Content-Security-Policy", config.policy);
    }
    response.status = 200;
    // Must come before the body is set, because the next line may move the bytes away.
    response.content_type = std::string(content_type_for(request.path, *bytes));
    response.body = html ? sanitize_utf8(*bytes) : std::move(*bytes);
    return response;
}

}  // namespace platform::shell
