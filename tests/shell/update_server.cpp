/*
 * Answers HTTPS requests on a loopback port from one background thread. The constructor starts an
 * accept loop, and each accepted connection runs as its own coroutine: handshake, one request, a
 * lookup of the path, one response, close. Tests add answers from their own thread while the
 * server runs, so the route table is shared under a mutex and the request count is atomic.
 */
#include "tests/shell/update_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace shell_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

}  // namespace

UpdateServer::UpdateServer(const test_support::TestCa& ca) : tls_(ca.server_context()) {
    // Port 0 lets the system pick a free port, so servers running at once do not collide. The
    // accept loop's lambda shares ownership of the acceptor, which must outlive this constructor.
    auto acceptor = std::make_shared<tcp::acceptor>(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // Read back before the thread starts, so no other thread sees the port change.
    port_ = acceptor->local_endpoint().port();
    asio::co_spawn(
        context_,
        [this, acceptor]() -> asio::awaitable<void> {
            while (true) {
                tcp::socket socket = co_await acceptor->async_accept(asio::use_awaitable);
                asio::co_spawn(
                    context_,
                    [this, socket = std::move(socket)]() mutable -> asio::awaitable<void> {
                        asio::ssl::stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls_);
                        // Set once, this deadline covers the handshake, read, write and shutdown
                        // together; a client that goes silent cannot hold the connection longer.
                        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
                        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
                        beast::flat_buffer buffer;
                        http::request<http::string_body> request;
                        co_await http::async_read(stream, buffer, request, asio::use_awaitable);
                        // Counted after a complete request, so a failed handshake adds nothing
                        // while an unknown path does.
                        ++requests_;
                        const auto canned = response_for(std::string(request.target()));
                        http::response<http::string_body> response{static_cast<http::status>(canned.status), 11};
                        response.set(http::field::content_type, canned.content_type);
                        response.body() = canned.body;
                        // Derives Content-Length from the body, so it must follow the body
                        // assignment.
                        response.prepare_payload();
                        response.keep_alive(false);
                        co_await http::async_write(stream, response, asio::use_awaitable);
                        // as_tuple returns the error instead of throwing, since a client may drop
                        // the connection without a TLS close.
                        co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
                    },
                    asio::detached);  // a failed handshake (an untrusting client) just ends that connection
            }
        },
        asio::detached);
    // Started last: run() returns at once when there is no work, and the accept loop is already
    // queued here.
    thread_ = std::thread([this] { context_.run(); });
}

UpdateServer::~UpdateServer() {
    // stop() makes run() return even with the accept pending; the join must finish before the
    // members the thread uses are destroyed.
    context_.stop();
    thread_.join();
}

void UpdateServer::set(const std::string& path, CannedResponse response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
}

std::string UpdateServer::url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
}

// Returns a copy, so the lock is released before the network write and a later set() cannot alter
// an answer being sent.
CannedResponse UpdateServer::response_for(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto it = routes_.find(path);
    return it == routes_.end() ? CannedResponse{404, "not found", "text/plain"} : it->second;
}

}  // namespace shell_test
