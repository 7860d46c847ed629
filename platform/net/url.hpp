#pragma once
// Absolute URLs of the peers this process talks to (exchange, push service, JSON-RPC node).

#include "platform/result/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::net {

struct Url {
    std::string scheme;  // "http", "https", "ws" or "wss", lower case
    std::string host;    // without brackets for IPv6 literals
    std::uint16_t port = 0;
    std::string target;  // path and query, at least "/"

    bool secure() const { return scheme == "https" || scheme == "wss"; }
    // "host" or "host:port" as the Host header wants it (port left out when it is the default).
    std::string host_header() const;
};

// Accepts scheme://host[:port][/path][?query]; the fragment is dropped; user info is refused.
Result<Url> parse_url(std::string_view text);

// "localhost", 127.0.0.0/8 and ::1. Plain (unencrypted) connections are allowed only to these.
bool is_loopback_host(std::string_view host);

// Refuses an unencrypted URL whose host is not loopback.
Result<void> require_secure_or_loopback(const Url& url);

}  // namespace platform::net
