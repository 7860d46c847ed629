/*
 * Opens client connections in coroutines that return failures as errors naming the host. The TLS
 * path sets the expected peer identity, runs the TCP path, which looks up the name and connects,
 * and then does the handshake on the same stream. Lookup, connect and handshake each get the full
 * timeout, so a limit of 10 s can add up to 30 s. The last deadline stays set on the stream, so
 * the caller sets its own before further I/O.
 */
#include "platform/net/detail/connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/x509.h>

#include <variant>

namespace platform::net::detail {
namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string peer_text(const Url& url) {
    return url.host + ":" + std::to_string(url.port);
}

std::string error_text(const boost::system::error_code& ec) {
    return ec.message();
}

namespace {

using Endpoints = asio::ip::tcp::resolver::results_type;

// A name lookup cannot be interrupted once it runs, so it is left to finish in the background:
// its answer goes to a channel the caller stops waiting on at the deadline or its cancellation.
asio::awaitable<Result<Endpoints>> resolve(const Url& url, std::chrono::milliseconds timeout) {
    auto executor = co_await asio::this_coro::executor;
    using Answer = asio::experimental::concurrent_channel<void(boost::system::error_code, Endpoints)>;
    // Room for one answer lets try_send store it even when no receive is waiting yet. The handler
    // shares ownership of the channel and the resolver, so both outlive this coroutine if it stops
    // waiting first.
    auto answer = std::make_shared<Answer>(executor, 1);
    auto resolver = std::make_shared<asio::ip::tcp::resolver>(executor);
    resolver->async_resolve(url.host, std::to_string(url.port),
                            [answer, resolver](boost::system::error_code ec, Endpoints endpoints) {
                                answer->try_send(ec, std::move(endpoints));
                            });
    asio::steady_timer timer(executor, timeout);
    // The first side to finish cancels the other. With use_tuple a failed lookup arrives as an
    // error code and not as an exception, so it too ends the wait; index 1 is the timer.
    auto resolved = co_await (answer->async_receive(use_tuple) || timer.async_wait(use_tuple));
    if (resolved.index() == 1) co_return Error{"resolve " + url.host + ": timed out"};
    auto [ec, endpoints] = std::get<0>(std::move(resolved));
    if (ec) co_return Error{"resolve " + url.host + ": " + error_text(ec)};
    co_return std::move(endpoints);
}

}  // namespace

asio::awaitable<Result<void>> connect_tcp(PlainStream& stream, const Url& url,
                                          std::chrono::milliseconds timeout) {
    auto resolved = co_await resolve(url, timeout);
    if (!resolved) co_return resolved.error();
    const Endpoints endpoints = std::move(resolved).value();

    stream.expires_after(timeout);
    // One deadline covers the attempts at all resolved endpoints together, not each one
    // separately.
    auto [connect_ec, endpoint] = co_await stream.async_connect(endpoints, use_tuple);
    (void)endpoint;
    if (connect_ec) co_return Error{"connect " + peer_text(url) + ": " + error_text(connect_ec)};
    stream.socket().set_option(asio::ip::tcp::no_delay(true));
    co_return Result<void>{};
}

asio::awaitable<Result<void>> connect_tls(TlsStream& stream, const Url& url,
                                          std::chrono::milliseconds timeout) {
    // The handshake uses these settings, so they must be in place before it; a failure here
    // returns before any connection is opened.
    if (auto bound = bind_peer_identity(stream.native_handle(), url.host); !bound) co_return bound;
    auto connected = co_await connect_tcp(boost::beast::get_lowest_layer(stream), url, timeout);
    if (!connected) co_return connected;
    boost::beast::get_lowest_layer(stream).expires_after(timeout);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (ec) {
        std::string text = "TLS handshake with " + peer_text(url) + ": " + error_text(ec);
        // The handshake's own error text is general; the verify result adds the reason a
        // certificate was rejected, such as an expired date.
        const long verify = SSL_get_verify_result(stream.native_handle());
        if (verify != X509_V_OK) text += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
        co_return Error{std::move(text)};
    }
    co_return Result<void>{};
}

}  // namespace platform::net::detail
