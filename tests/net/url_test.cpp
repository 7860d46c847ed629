/*
 * Checks how URL text is split into scheme, host, port and target, and two decisions built on the
 * result: the Host header text and whether an unencrypted connection is allowed. The cases are
 * mostly tables, and SCOPED_TRACE names the failing row. Parsing comes first throughout, since the
 * later checks work on a parsed URL.
 */
#include "platform/net/url.hpp"

#include <gtest/gtest.h>

namespace platform::net {
namespace {

struct UrlCase {
    const char* text;
    const char* scheme;
    const char* host;
    unsigned port;
    const char* target;
};

TEST(ParseUrl, ReadsSchemeHostPortAndTarget) {
    // Rows cover the default port 443, a dropped fragment, IPv6 brackets taken off the host, and
    // lower-casing of scheme and host. "?q" without a path becomes "/?q".
    const UrlCase cases[] = {
        {"https://api.example.xyz", "https", "api.example.xyz", 443, "/"},
        {"https://api.example.xyz/info", "https", "api.example.xyz", 443, "/info"},
        {"wss://api.example.xyz/ws", "wss", "api.example.xyz", 443, "/ws"},
        {"http://127.0.0.1:8080/x?y=1#frag", "http", "127.0.0.1", 8080, "/x?y=1"},
        {"ws://[::1]:9000/ws", "ws", "::1", 9000, "/ws"},
        {"HTTPS://Example.COM?q", "https", "example.com", 443, "/?q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = parse_url(c.text);
        ASSERT_TRUE(url.ok()) << url.message();
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->target, c.target);
    }
}

// Covers a missing or unknown scheme, an empty host, user info, ports outside 1 to 65535 or with
// letters, and an unclosed bracket.
TEST(ParseUrl, RefusesMalformedText) {
    for (const char* text : {"api.example.xyz/info", "ftp://example.com", "https://", "https://:443/",
                             "https://user@example.com/", "https://example.com:0/", "https://example.com:65536/",
                             "https://example.com:12ab/", "ws://[::1/ws"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_url(text).ok());
    }
}

TEST(HostHeader, LeavesOutTheDefaultPortAndBracketsIpv6) {
    EXPECT_EQ(parse_url("https://example.com/")->host_header(), "example.com");
    EXPECT_EQ(parse_url("https://example.com:8443/")->host_header(), "example.com:8443");
    // The parsed host is ::1, so the brackets must be put back to keep its colons apart from the
    // port's.
    EXPECT_EQ(parse_url("ws://[::1]:9000/")->host_header(), "[::1]:9000");
}

TEST(PlainConnections, AreAllowedOnlyToLoopback) {
    // All of 127.x.x.x counts as loopback, a private address does not, and a name merely starting
    // with "localhost" is refused.
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:1/", true},      {"http://127.8.9.10/", true},    {"http://localhost/", true},
        {"ws://[::1]:80/", true},           {"http://10.0.0.1/", false},     {"http://example.com/", false},
        {"ws://localhost.example.com/", false}, {"https://example.com/", true}, {"wss://example.com/", true},
    };
    for (const auto& [text, allowed] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(require_secure_or_loopback(*parse_url(text)).ok(), allowed);
    }
}

}  // namespace
}  // namespace platform::net
