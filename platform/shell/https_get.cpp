/*
 * Downloads over HTTPS in a coroutine, opening a new connection for the first URL and for each
 * redirect. A pass parses the URL, resolves, connects, does the TLS handshake, sends the GET and
 * reads the headers. A redirect then starts the next pass, while any other status has its body
 * read to the end and returned. Failures come back as an Error naming the host and the step.
 */
#include "platform/shell/https_get.hpp"

#include "platform/net/url.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

namespace platform::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
// Makes each awaited operation return its error code as the first tuple element instead of
// throwing.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string describe(const net::Url& url, const std::string& what, const boost::system::error_code& ec) {
    return "update download from " + url.host + ": " + what + ": " + ec.message();
}

// The next URL for a redirect's Location: absolute, or a path on the same host.
std::string resolve_location(const net::Url& base, std::string_view location) {
    // The path replaces the whole target but keeps a non-default port: a base on 8443 keeps
    // ":8443", one on 443 adds nothing. An absolute location is returned as is and checked on the
    // next pass.
    if (location.starts_with("/")) {
        std::string out = base.scheme + "://" + base.host;
        if (base.port != 443) out += ":" + std::to_string(base.port);
        return out + std::string(location);
    }
    return std::string(location);
}

}  // namespace

asio::awaitable<Result<HttpsGetResponse>> https_get(asio::any_io_executor executor, net::TlsContext tls,
                                                    std::string url_text, HttpsGetOptions options) {
    // The bound is inclusive because the first request is not a redirect: with max_redirects at 5,
    // up to six requests are sent, and a redirect from the sixth ends in the error after the loop.
    for (int redirect = 0; redirect <= options.max_redirects; ++redirect) {
        auto parsed = net::parse_url(url_text);
        if (!parsed) co_return parsed.error();
        const net::Url url = *parsed;
        // Checked on every pass, so a redirect to plain http is refused as well.
        if (url.scheme != "https") co_return Error{"update download refused: not an https URL: " + url_text};

        asio::ip::tcp::resolver resolver(executor);
        auto [resolve_ec, endpoints] = co_await resolver.async_resolve(url.host, std::to_string(url.port), use_tuple);
        if (resolve_ec) co_return Error{describe(url, "resolve", resolve_ec)};

        asio::ssl::stream<beast::tcp_stream> stream(executor, *tls);
        beast::get_lowest_layer(stream).expires_after(options.timeout);
        auto [connect_ec, endpoint] = co_await beast::get_lowest_layer(stream).async_connect(endpoints, use_tuple);
        (void)endpoint;
        if (connect_ec) co_return Error{describe(url, "connect", connect_ec)};
        // Must come before the handshake, because that is when the peer's certificate is checked
        // against the host name.
        if (auto bound = net::bind_peer_identity(stream.native_handle(), url.host); !bound) co_return bound.error();
        beast::get_lowest_layer(stream).expires_after(options.timeout);
        auto [handshake_ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, use_tuple);
        if (handshake_ec) co_return Error{describe(url, "TLS handshake", handshake_ec)};

        http::request<http::empty_body> request{http::verb::get, url.target, 11};
        request.set(http::field::host, url.host_header());
        request.set(http::field::user_agent, "tarnwell-updater");
        request.set(http::field::connection, "close");
        beast::get_lowest_layer(stream).expires_after(options.timeout);
        auto [write_ec, written] = co_await http::async_write(stream, request, use_tuple);
        (void)written;
        if (write_ec) co_return Error{describe(url, "send request", write_ec)};

        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // Set before reading, since the parser otherwise applies Beast's own smaller default. A
        // body over the limit ends in a read error.
        parser.body_limit(options.body_limit);
        beast::get_lowest_layer(stream).expires_after(options.timeout);
        auto [header_ec, header_bytes] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
        (void)header_bytes;
        if (header_ec) co_return Error{describe(url, "read response", header_ec)};

        const unsigned status = parser.get().result_int();
        // 304 has no new location to follow, so it is returned like any final status.
        if (status >= 300 && status < 400 && status != 304) {
            const auto location = parser.get()[http::field::location];
            if (location.empty()) co_return Error{"update download from " + url.host + ": redirect without a location"};
            url_text = resolve_location(url, std::string_view(location.data(), location.size()));
            continue;
        }

        // Only a 2xx response reports progress. The body of a 404, say, is still read and
        // returned, so callers must check the status.
        const bool reports = status >= 200 && status < 300;
        if (reports && options.on_start) {
            const auto length = parser.content_length();
            options.on_start(length ? std::optional<std::uint64_t>(*length) : std::nullopt);
        }
        std::size_t received = 0;
        while (!parser.is_done()) {
            // Renewed for each read, so the timeout limits a stall and not the whole download.
            beast::get_lowest_layer(stream).expires_after(options.timeout);
            auto [read_ec, bytes] = co_await http::async_read_some(stream, buffer, parser, use_tuple);
            (void)bytes;
            if (read_ec && read_ec != http::error::end_of_stream)
                co_return Error{describe(url, "read body", read_ec)};
            // Progress is the growth of the decoded body, as the byte count of the read can
            // include chunk framing. Growing from 1000 to 1500 reports 500, and a read that adds
            // no body reports nothing.
            const std::size_t now = parser.get().body().size();
            if (reports && options.on_chunk && now > received) options.on_chunk(now - received);
            received = now;
            if (read_ec == http::error::end_of_stream) break;
        }
        beast::error_code ignored;
        // The body is already complete in memory, so a failure to shut down cannot affect the
        // result.
        beast::get_lowest_layer(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        co_return HttpsGetResponse{status, std::move(parser.get().body())};
    }
    co_return Error{"update download: too many redirects"};
}

}  // namespace platform::shell
