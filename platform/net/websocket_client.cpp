/*
 * Opens a WebSocket client connection over TLS or plain TCP and carries whole messages across it.
 * `connect` checks the URL, builds a BeastConnection for the matching stream type, connects the
 * layers below and then runs `upgrade`; the caller receives the connection only when these steps
 * have succeeded. After that `read` turns what Beast reports into frames or errors, and its one
 * buffer holds a message just until the next call. Failures come back as Result values naming the
 * peer.
 */
#include "platform/net/websocket_client.hpp"

#include "platform/log/log.hpp"
#include "platform/net/detail/connect.hpp"
#include "platform/net/url.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace platform::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
// With `as_tuple` an awaited operation returns its error code as a value; plain `use_awaitable`
// would throw it, and the `if (ec)` branches below would not be reached.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTarget = "platform::net::websocket";

namespace {

// One implementation for both stream types: `get_lowest_layer` reaches the TCP stream whether or
// not a TLS layer lies between, so time-outs and `abort` need no special case.
template <class NextLayer>
class BeastConnection final : public WebSocketConnection {
public:
    // `context` (null for plain connections) is kept alive as long as the stream uses it.
    template <class... Args>
    BeastConnection(Url url, TlsContext context, Args&&... args)
        : url_(std::move(url)), context_(std::move(context)), ws_(std::forward<Args>(args)...) {}

    // Lets `connect` run the TCP and TLS steps on the next layer, which must be complete before
    // `upgrade` is awaited.
    websocket::stream<NextLayer>& stream() { return ws_; }

    asio::awaitable<Result<void>> upgrade(std::chrono::milliseconds timeout, std::size_t read_limit) {
        // The TCP stream's timer bounds the upgrade. It is switched off afterwards because it
        // would otherwise expire later and break a healthy connection.
        beast::get_lowest_layer(ws_).expires_after(timeout);
        auto [ec] = co_await ws_.async_handshake(url_.host_header(), url_.target, use_tuple);
        if (ec) co_return Error{"WebSocket upgrade with " + detail::peer_text(url_) + ": " + detail::error_text(ec)};
        // From here the WebSocket layer owns time-outs; none is set: a silent peer is
        // detected by the caller's own heartbeat, or when the system reports the socket broken.
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeouts{};
        // Set although the upgrade is already done, since the closing handshake uses the same
        // limit.
        timeouts.handshake_timeout = timeout;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        // Held by the buffer rather than by the stream's own message limit, which reports a longer
        // message as a failed TLS shutdown when the peer is still sending it.
        buffer_.max_size(read_limit);
        co_return Result<void>{};
    }

    // `text` is taken by value so that it lives in the coroutine frame: `asio::buffer` only points
    // at it, and the bytes must stay put until the write completes.
    asio::awaitable<Result<void>> send_text(std::string text) override {
        ws_.text(true);
        auto [ec, n] = co_await ws_.async_write(asio::buffer(text), use_tuple);
        (void)n;
        if (ec) co_return Error{"WebSocket send to " + detail::peer_text(url_) + ": " + detail::error_text(ec)};
        co_return Result<void>{};
    }

    asio::awaitable<Result<WsFrame>> read() override {
        // Beast appends to the buffer, so the previous message has to go first. Without this,
        // messages would run together and also count towards the limit.
        buffer_.clear();
        auto [ec, n] = co_await ws_.async_read(buffer_, use_tuple);
        (void)n;
        // The peer's close is a normal outcome, so it becomes a frame with the reason as payload.
        // This test and the next must precede the general `if (ec)`, which would turn both into
        // errors.
        if (ec == websocket::error::closed) {
            co_return WsFrame{WsFrame::Kind::Close, std::string(ws_.reason().reason.c_str())};
        }
        // The stream ended without a close frame; a truncated TLS stream is one whose peer dropped
        // the connection without the TLS closing message.
        if (ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
            ec == asio::ssl::error::stream_truncated) {
            co_return WsFrame{WsFrame::Kind::End, {}};
        }
        if (ec == websocket::error::buffer_overflow) {
            log::warn(kTarget, "WebSocket message over the read limit refused, connection closed",
                      {{"peer", detail::peer_text(url_)}, {"limit_bytes", buffer_.max_size()}});
            abort();  // the rest of the message is never read
            co_return Error{"WebSocket read from " + detail::peer_text(url_) + ": message longer than " +
                            std::to_string(buffer_.max_size()) + " bytes"};
        }
        if (ec) co_return Error{"WebSocket read from " + detail::peer_text(url_) + ": " + detail::error_text(ec)};
        WsFrame frame;
        frame.kind = ws_.got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary;
        frame.payload = beast::buffers_to_string(buffer_.data());
        co_return frame;
    }

    // The result of the closing handshake is dropped, so the caller cannot tell whether the peer
    // answered. A stream that is no longer open returns at once.
    asio::awaitable<void> close() override {
        if (!ws_.is_open()) co_return;
        // Bounded by the handshake time-out, which also covers the closing handshake.
        co_await ws_.async_close(websocket::close_code::normal, use_tuple);
    }

    // Skips both the WebSocket and the TLS closing exchange. Errors are ignored because the socket
    // may already be disconnected or closed.
    void abort() override {
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    Url url_;
    // Declared before `ws_` so that it is destroyed after it: the TLS stream refers to the
    // context.
    TlsContext context_;
    websocket::stream<NextLayer> ws_;
    beast::flat_buffer buffer_;
};

}  // namespace

asio::awaitable<Result<std::unique_ptr<WebSocketConnection>>> WebSocketConnection::connect(std::string_view text,
                                                                                           WsOptions options) {
    auto parsed = parse_url(text);
    if (!parsed) co_return parsed.error();
    Url url = std::move(parsed).value();
    // `parse_url` also accepts http and https, hence the separate scheme check.
    if (url.scheme != "ws" && url.scheme != "wss") co_return Error{"not a WebSocket URL: " + std::string(text)};
    if (auto allowed = require_secure_or_loopback(url); !allowed) co_return allowed.error();
    auto executor = co_await asio::this_coro::executor;

    if (url.secure()) {
        auto tls = make_client_tls_context(options.trust);
        if (!tls) co_return tls.error();
        TlsContext context = *tls;
        // Refers to the context itself, not to the handle, so it stays valid when the handle moves
        // into the connection.
        auto& context_ref = *context;
        auto connection =
            std::make_unique<BeastConnection<detail::TlsStream>>(url, std::move(context), executor, context_ref);
        auto opened = co_await detail::connect_tls(connection->stream().next_layer(), url, options.connect_timeout);
        if (!opened) co_return opened.error();
        // The upgrade gets a full `connect_timeout` of its own: with the default, 10 seconds
        // however long connecting took. On failure, leaving the coroutine destroys the half-open
        // connection.
        auto upgraded = co_await connection->upgrade(options.connect_timeout, options.read_limit);
        if (!upgraded) co_return upgraded.error();
        co_return std::unique_ptr<WebSocketConnection>(std::move(connection));
    }
    auto connection = std::make_unique<BeastConnection<detail::PlainStream>>(url, nullptr, executor);
    auto opened = co_await detail::connect_tcp(connection->stream().next_layer(), url, options.connect_timeout);
    if (!opened) co_return opened.error();
    auto upgraded = co_await connection->upgrade(options.connect_timeout, options.read_limit);
    if (!upgraded) co_return upgraded.error();
    co_return std::unique_ptr<WebSocketConnection>(std::move(connection));
}

}  // namespace platform::net
