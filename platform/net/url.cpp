/*
 * Splits http, https, ws and wss URLs into their parts and decides which may go unencrypted.
 * Parsing cuts off the scheme, then the fragment, and divides the rest into authority and target.
 * Scheme and host end up in lower case and the port is always filled in. IPv6 brackets are dropped
 * from the host, so it can be read as an address, and host_header puts them back.
 */
#include "platform/net/url.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace platform::net {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because tolower is undefined for negative values.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::uint16_t default_port(std::string_view scheme) {
    return (scheme == "https" || scheme == "wss") ? 443 : 80;
}

}  // namespace

// Host ::1 with http and port 8080 gives "[::1]:8080"; example.com with https and port 443 gives
// just "example.com".
std::string Url::host_header() const {
    std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != default_port(scheme)) {
        out += ':';
        out += std::to_string(port);
    }
    return out;
}

Result<Url> parse_url(std::string_view text) {
    auto bad = [&](std::string_view why) {
        return Error{"invalid URL '" + std::string(text) + "': " + std::string(why)};
    };
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return bad("missing scheme");
    Url url;
    url.scheme = lower(text.substr(0, scheme_end));
    if (url.scheme != "http" && url.scheme != "https" && url.scheme != "ws" && url.scheme != "wss")
        return bad("unsupported scheme");
    std::string_view rest = text.substr(scheme_end + 3);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    const auto authority_end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view target = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
    // Just the authority is searched, so an @ in the path or query is accepted.
    if (authority.find('@') != std::string_view::npos) return bad("user info is not allowed");

    std::string_view port_text;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return bad("unterminated IPv6 literal");
        // In "[::1]" the closing bracket is at index 4, so 3 characters are taken from index 1.
        url.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return bad("junk after IPv6 literal");
            port_text = after.substr(1);
        }
    } else {
        const auto colon = authority.rfind(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    }
    if (url.host.empty()) return bad("missing host");
    url.host = lower(url.host);
    url.port = default_port(url.scheme);
    if (!port_text.empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // The end test rejects "80a", and the range test must precede the cast to 16 bits, which
        // would turn 65616 into 80.
        if (ec != std::errc{} || end != port_text.data() + port_text.size() || value == 0 || value > 65535)
            return bad("invalid port");
        url.port = static_cast<std::uint16_t>(value);
    }
    if (target.empty() || target.front() == '?') url.target.push_back('/');
    url.target.append(target);
    return url;
}

bool is_loopback_host(std::string_view host) {
    if (lower(host) == "localhost") return true;
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(std::string(host), ec);
    return !ec && address.is_loopback();
}

Result<void> require_secure_or_loopback(const Url& url) {
    if (url.secure() || is_loopback_host(url.host)) return {};
    return Error{"refusing unencrypted " + url.scheme + ":// connection to non-loopback host " + url.host};
}

}  // namespace platform::net
