/*
 * Plays a server that accepts connections and then goes silent, either before the TLS handshake or
 * right after it, so that a client must give up by itself. One thread runs the accept loop and a
 * coroutine for each connection, which reads and discards input until the stream fails. Two
 * counters record how far connections got, and a test may read them while the thread runs.
 */
#include "tests/support/stalling_peer.hpp"

#include "tests/support/test_ca.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <atomic>
#include <thread>

namespace test_support {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Errors come back as values instead of exceptions, so a vanished client just ends its coroutine.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct StallingPeer::Impl {
    explicit Impl(Stage stage_) : stage(stage_), tls(TestCa::shared().server_context()), acceptor(io) {}

    const Stage stage;
    const std::shared_ptr<asio::ssl::context> tls;
    // Declared before the acceptor, which is constructed from it.
    asio::io_context io;
    tcp::acceptor acceptor;
    std::thread thread;
    std::uint16_t port = 0;
    // Atomic because the server thread writes them while the test's thread reads.
    std::atomic<std::size_t> stalled{0};
    std::atomic<std::size_t> closed{0};

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            if (ec) co_return;
            asio::co_spawn(io, hold(std::move(socket)), asio::detached);
        }
    }

    // Reads until the client goes; whatever arrives is left unanswered.
    template <class Stream>
    asio::awaitable<void> drain(Stream& stream) {
        // In the later stage this is reached after a completed handshake; a failed one changes
        // neither counter.
        ++stalled;
        std::array<char, 4096> buffer;
        for (;;) {
            auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), use_tuple);
            (void)n;
            if (ec) break;
        }
        ++closed;
    }

    asio::awaitable<void> hold(tcp::socket socket) {
        // Reads the raw socket, so the client's opening handshake bytes are swallowed without a
        // reply.
        if (stage == Stage::tls_handshake) {
            co_await drain(socket);
            co_return;
        }
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
        if (ec) co_return;
        co_await drain(stream);
    }
};

StallingPeer::StallingPeer(Stage stage) : impl_(std::make_unique<Impl>(stage)) {
    // Port 0 lets the system pick a free port, which can be read back once bound.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    // Queued before the thread starts, since run() returns at once when there is no work.
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

StallingPeer::~StallingPeer() {
    // Stopping abandons pending reads, so the join does not wait for clients to leave.
    impl_->io.stop();
    impl_->thread.join();
}

std::string StallingPeer::ws_url() const {
    return "wss://localhost:" + std::to_string(impl_->port) + "/ws";
}

platform::net::TlsTrust StallingPeer::trust() const { return {TestCa::shared().ca_file()}; }

std::size_t StallingPeer::connections_stalled() const { return impl_->stalled.load(); }

std::size_t StallingPeer::connections_closed_by_client() const { return impl_->closed.load(); }

}  // namespace test_support
