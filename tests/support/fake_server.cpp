/*
 * Runs an HTTP and WebSocket server on the loopback interface, with one background thread driving
 * Boost.Asio coroutines. accept_loop spawns serve_connection for each socket, which performs the
 * TLS handshake if needed and enters serve_http; an upgrade moves on to serve_websocket, paired
 * with a writer coroutine that drains the session's queue. The handlers run on that same thread,
 * so sessions and socket handles need no lock, and the test thread reaches them by posting through
 * on_server. Settings and records are shared under Impl::mutex instead.
 */
#include "tests/support/fake_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

namespace test_support {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// Completion errors arrive as the first tuple element instead of as exceptions, so each coroutine
// can branch on them and clean up.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Compares names without regard to case, as HTTP requires, and returns the first match when a
// header is repeated.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    auto lower = [](std::string_view text) {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
        return out;
    };
    for (const auto& [key, value] : headers)
        if (lower(key) == lower(name)) return value;
    return std::nullopt;
}

namespace {

// One item for the writer coroutine. Text and Ping carry a payload; Close ignores it.
struct Outgoing {
    enum class Kind { Text, Ping, Close, Drop };
    Kind kind;
    std::string payload;
};

// Server-thread state of one WebSocket session.
struct PeerState final : WsPeer {
    PeerState(std::size_t id, asio::any_io_executor executor) : id_(id), signal(executor) {}
    std::size_t session() const override { return id_; }
    void send_text(std::string text) override { enqueue({Outgoing::Kind::Text, std::move(text)}); }
    void mute() override { muted = true; }
    void mute_broadcasts() override { broadcasts_muted_ = true; }
    bool broadcasts_muted() const override { return broadcasts_muted_; }
    void close() override { enqueue({Outgoing::Kind::Close, {}}); }
    // Only queues the item; write_websocket sends it later, in order. A muted session still
    // accepts Close, so it can be ended from the server side.
    void enqueue(Outgoing item) {
        if (muted && (item.kind == Outgoing::Kind::Text || item.kind == Outgoing::Kind::Ping)) return;
        queue.push_back(std::move(item));
        // Wakes the writer if it is waiting. No wakeup is lost otherwise, because the writer looks
        // at the queue and starts its wait without suspending in between.
        signal.cancel();
    }

    std::size_t id_;
    // Serves as a condition variable: the writer sleeps on it until the idle deadline, and a
    // cancel wakes it early.
    asio::steady_timer signal;
    std::deque<Outgoing> queue;
    // Starts at creation, so a client that sends nothing is measured from the opening of its
    // session.
    Clock::time_point last_received = Clock::now();
    // The two flags form the shutdown handshake: reader_done tells the writer to stop, and
    // writer_done tells the reader that the stream may be destroyed.
    bool reader_done = false;
    bool writer_done = false;
    bool muted = false;
    bool broadcasts_muted_ = false;
};

}  // namespace

struct FakeServer::Impl {
    Impl(Transport transport_, HttpHandler http_, WsHandlers ws_, std::shared_ptr<asio::ssl::context> tls_,
         std::string ca_file_)
        : transport(transport_), http_handler(std::move(http_)), ws_handlers(std::move(ws_)), tls(std::move(tls_)),
          ca_file(std::move(ca_file_)), acceptor(io) {}

    const Transport transport;
    const HttpHandler http_handler;
    const WsHandlers ws_handlers;
    const std::shared_ptr<asio::ssl::context> tls;
    const std::string ca_file;
    // Declared before the acceptor, which is constructed on it and has to be destroyed first.
    asio::io_context io;
    tcp::acceptor acceptor;
    std::thread thread;
    std::uint16_t port = 0;

    // Server thread only.
    std::map<std::size_t, int> open_sockets;  // connection number -> native handle
    std::map<std::size_t, std::shared_ptr<PeerState>> peers;

    // Shared with the test thread.
    mutable std::mutex mutex;
    bool refuse = false;
    std::chrono::milliseconds reply_delay{0};
    std::optional<std::chrono::milliseconds> idle_close;
    std::vector<RecordedRequest> requests;
    std::vector<WsRecord> ws_records;
    std::size_t connections = 0;
    std::size_t sessions = 0;

    // Copies one field under the mutex, so a coroutine can use the value across a co_await without
    // holding the lock.
    template <class T>
    T locked(T Impl::*member) const {
        std::lock_guard lock(mutex);
        return this->*member;
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            if (ec) co_return;
            std::size_t number;
            {
                std::lock_guard lock(mutex);
                // Refused connections are counted and numbered too.
                number = ++connections;
                // The connection is accepted and closed at once, so the client's connect can
                // succeed before it sees the connection end.
                if (refuse) {
                    boost::system::error_code ignored;
                    socket.close(ignored);
                    continue;
                }
            }
            socket.set_option(tcp::no_delay(true));
            // Each connection gets its own coroutine, so a slow client does not hold up the accept
            // loop.
            asio::co_spawn(io, serve_connection(this, std::move(socket), number), asio::detached);
        }
    }

    static asio::awaitable<void> serve_connection(Impl* self, tcp::socket socket, std::size_t number) {
        // Registered before the handshake, so drop_connections also reaches a client that is still
        // negotiating TLS.
        self->open_sockets[number] = socket.native_handle();
        if (self->transport == Transport::Tls) {
            beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *self->tls);
            beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
            auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
            // The ten-second limit is meant for the handshake alone. Left in place, it would fail
            // later reads on a connection that is merely idle.
            beast::get_lowest_layer(stream).expires_never();
            if (!ec) co_await self->serve_http(std::move(stream), number);
        } else {
            co_await self->serve_http(beast::tcp_stream(std::move(socket)), number);
        }
        // The handle has to leave the map once its socket is gone: the system may give the same
        // number to a new connection, and drop_connections would then shut down the wrong one.
        self->open_sockets.erase(number);
    }

    // Serves requests one after another until a read or write fails or the client does not want
    // keep-alive. The buffer lives outside the loop because a read may already have taken in bytes
    // of the next request.
    template <class Stream>
    asio::awaitable<void> serve_http(Stream stream, std::size_t number) {
        beast::flat_buffer buffer;
        for (;;) {
            // A parser handles a single message, so each round needs a new one.
            http::request_parser<http::string_body> parser;
            // 16 MiB; a larger body fails the read and ends the connection without a record.
            parser.body_limit(16 * 1024 * 1024);
            auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
            (void)n;
            if (ec) co_return;
            auto request = parser.release();
            RecordedRequest record;
            record.connection = number;
            record.method = std::string(request.method_string());
            record.target = std::string(request.target());
            for (const auto& field : request)
                record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            record.body = request.body();
            {
                // Recorded before the delay and the handler, so a test can see a request whose
                // answer is still pending. Upgrade requests are recorded here as well.
                std::lock_guard lock(mutex);
                requests.push_back(record);
            }
            // Without WebSocket handlers an upgrade request is answered by the HTTP handler like
            // any other.
            if (websocket::is_upgrade(request) && (ws_handlers.on_open || ws_handlers.on_text)) {
                co_await serve_websocket(websocket::stream<Stream>(std::move(stream)), std::move(request));
                co_return;
            }
            // The timer suspends only this connection; others are served meanwhile.
            if (const auto delay = locked(&Impl::reply_delay); delay.count() > 0) {
                asio::steady_timer timer(io, delay);
                co_await timer.async_wait(use_tuple);
            }
            // Called without the lock but on the server's only thread, so a handler that blocks
            // stops all connections.
            const HttpReply reply = http_handler(record);
            http::response<http::string_body> response{static_cast<http::status>(reply.status), request.version()};
            response.set(http::field::content_type, reply.content_type);
            // insert keeps repeated names as separate headers, where set would replace the earlier
            // value.
            for (const auto& [name, value] : reply.headers) response.insert(name, value);
            response.keep_alive(request.keep_alive());
            response.body() = reply.body;
            // Derives Content-Length from the body, so the body must be in place by now.
            response.prepare_payload();
            auto [write_ec, written] = co_await http::async_write(stream, response, use_tuple);
            (void)written;
            if (write_ec || !request.keep_alive()) co_return;
        }
    }

    // Owns the stream and does all the reading for the session, while write_websocket borrows the
    // stream by reference. The coroutine must therefore outlive its writer.
    template <class Stream>
    asio::awaitable<void> serve_websocket(websocket::stream<Stream> ws, http::request<http::string_body> request) {
        std::size_t id;
        {
            std::lock_guard lock(mutex);
            // Numbered before the handshake, so a failed upgrade uses up a session number too.
            id = ++sessions;
        }
        // Runs from within a read. The payload view is valid only during the call, hence the copy.
        ws.control_callback([this, id](websocket::frame_type kind, beast::string_view payload) {
            if (kind != websocket::frame_type::pong) return;
            std::lock_guard lock(mutex);
            ws_records.push_back({id, WsRecord::Kind::Pong, std::string(payload)});
        });
        auto [accept_ec] = co_await ws.async_accept(request, use_tuple);
        if (accept_ec) co_return;
        ws.auto_fragment(false);  // each message one frame, its length in the header, as the exchange sends them
        auto peer = std::make_shared<PeerState>(id, io.get_executor());
        // Registered before on_open, so broadcasts and mutes posted from now on include this
        // session.
        peers[id] = peer;
        asio::co_spawn(io, write_websocket(this, ws, peer), asio::detached);
        if (ws_handlers.on_open) ws_handlers.on_open(*peer);

        beast::flat_buffer buffer;
        for (;;) {
            // async_read appends to the buffer, so without this each message would begin with the
            // text of those before it.
            buffer.clear();
            auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
            (void)n;
            if (ec) break;
            // A binary message also counts as activity, though it is neither recorded nor handled
            // below. Control frames do not, because async_read completes only on data messages.
            peer->last_received = Clock::now();
            peer->signal.cancel();  // the idle deadline moved
            if (!ws.got_text()) continue;
            std::string text = beast::buffers_to_string(buffer.data());
            {
                std::lock_guard lock(mutex);
                ws_records.push_back({id, WsRecord::Kind::Text, text});
            }
            if (ws_handlers.on_text) ws_handlers.on_text(*peer, text);
        }
        // The flag is set before the cancel, so the writer finds it when it wakes. Items still
        // queued are discarded.
        peer->reader_done = true;
        peer->signal.cancel();
        peers.erase(id);
        // The writer holds a reference to `ws`; wait until it has finished.
        asio::steady_timer wait(io);
        while (!peer->writer_done) {
            wait.expires_after(std::chrono::milliseconds(1));
            co_await wait.async_wait(use_tuple);
        }
    }

    // The only place that writes, pings or closes on the stream. Beast allows one write at a time,
    // and taking items singly from the queue keeps to that.
    template <class Stream>
    static asio::awaitable<void> write_websocket(Impl* self, websocket::stream<Stream>& ws,
                                                 std::shared_ptr<PeerState> peer) {
        while (!peer->reader_done) {
            if (!peer->queue.empty()) {
                // Moved into a local because the payload must stay alive until the write
                // completes, while enqueue may change the queue during the wait.
                Outgoing item = std::move(peer->queue.front());
                peer->queue.pop_front();
                boost::system::error_code ec;
                switch (item.kind) {
                    case Outgoing::Kind::Text: {
                        ws.text(true);
                        auto [write_ec, n] = co_await ws.async_write(asio::buffer(item.payload), use_tuple);
                        (void)n;
                        ec = write_ec;
                        break;
                    }
                    case Outgoing::Kind::Ping: {
                        auto [ping_ec] = co_await ws.async_ping(websocket::ping_data(item.payload), use_tuple);
                        ec = ping_ec;
                        break;
                    }
                    case Outgoing::Kind::Close: {
                        auto [close_ec] = co_await ws.async_close(websocket::close_code::normal, use_tuple);
                        // A successful close is turned into eof so that the check after the switch
                        // ends the loop instead of writing to a closed stream.
                        ec = close_ec ? close_ec : asio::error::eof;
                        break;
                    }
                    case Outgoing::Kind::Drop:
                        ::shutdown(beast::get_lowest_layer(ws).socket().native_handle(), SHUT_RDWR);
                        ec = asio::error::eof;
                        break;
                }
                if (ec) break;
                continue;
            }
            // The maximum means no deadline: the wait lasts until something cancels it. With an
            // idle limit of 300 ms and the last message at 5000 ms, the deadline is 5300 ms.
            auto deadline = Clock::time_point::max();
            if (const auto idle = self->locked(&Impl::idle_close)) deadline = peer->last_received + *idle;
            if (Clock::now() >= deadline) {
                // Goes through the queue so that the Close case above does the work on the next
                // round.
                peer->queue.push_back({Outgoing::Kind::Close, {}});
                continue;
            }
            peer->signal.expires_at(deadline);
            // The result is ignored because expiry and cancellation lead to the same step: the
            // loop looks again at the flag, the queue and the deadline.
            co_await peer->signal.async_wait(use_tuple);
        }
        // Nothing after this may touch ws, since serve_websocket is now free to destroy it.
        peer->writer_done = true;
    }

    // Returns before the function has run, so callables must own what they capture unless the
    // caller waits for them, as ws_sessions_open does.
    template <class Fn>
    void on_server(Fn&& fn) {
        asio::post(io, std::forward<Fn>(fn));
    }
};

FakeServer::FakeServer(Transport transport, HttpHandler http, WsHandlers ws, ServerIdentity identity, const TestCa& ca) {
    auto tls = transport == Transport::Tls ? ca.server_context(identity) : nullptr;
    impl_ = std::make_unique<Impl>(transport, std::move(http), std::move(ws), std::move(tls), ca.ca_file());
    // Port 0 lets the system choose a free port, which is read back after bind; parallel servers
    // therefore do not collide.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    // Spawned before the thread starts, because io.run() returns at once when there is no pending
    // work.
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// stop() lets the running handler finish and resumes no further coroutines. The join must come
// before impl_ is destroyed, as the thread still uses it.
FakeServer::~FakeServer() {
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t FakeServer::port() const { return impl_->port; }

std::string FakeServer::base_url() const {
    return impl_->transport == Transport::Tls ? "https://localhost:" + std::to_string(impl_->port)
                                              : "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string FakeServer::ws_url(std::string_view path) const {
    return (impl_->transport == Transport::Tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(impl_->port) +
           std::string(path);
}

platform::net::TlsTrust FakeServer::trust() const { return {impl_->ca_file}; }

// Applies to connections accepted from now on; open ones continue.
void FakeServer::set_refuse_connections(bool refuse) {
    std::lock_guard lock(impl_->mutex);
    impl_->refuse = refuse;
}

void FakeServer::set_reply_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mutex);
    impl_->reply_delay = delay;
}

void FakeServer::set_ws_idle_close(std::optional<std::chrono::milliseconds> idle) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->idle_close = idle;
    }
    impl_->on_server([impl = impl_.get()] {
        // Wakes the writers so they recompute their deadlines. One that slept without a limit
        // would otherwise not notice the new one until its next message.
        for (auto& [id, peer] : impl->peers) peer->signal.cancel();
    });
}

void FakeServer::drop_connections() {
    impl_->on_server([impl = impl_.get()] {
        // Shuts down both directions but leaves closing to the stream that owns the handle. The
        // pending reads then fail and the coroutines clean up, with no WebSocket close frame sent.
        for (const auto& [number, handle] : impl->open_sockets) ::shutdown(handle, SHUT_RDWR);
    });
}

// The close waits behind messages already queued and reaches muted sessions too.
void FakeServer::close_websockets() {
    impl_->on_server([impl = impl_.get()] {
        for (auto& [id, peer] : impl->peers) peer->enqueue({Outgoing::Kind::Close, {}});
    });
}

void FakeServer::broadcast_text(std::string text) {
    impl_->on_server([impl = impl_.get(), text = std::move(text)] {
        for (auto& [id, peer] : impl->peers)
            if (!peer->broadcasts_muted()) peer->send_text(text);
    });
}

// The payload may be at most 125 bytes, the protocol's limit for control frames. Pongs that come
// back show up in ws_records().
void FakeServer::ping_websockets(std::string payload) {
    impl_->on_server([impl = impl_.get(), payload = std::move(payload)] {
        for (auto& [id, peer] : impl->peers) peer->enqueue({Outgoing::Kind::Ping, payload});
    });
}

// Text and pings queued before this runs still go out; later ones are dropped.
void FakeServer::mute_websockets() {
    impl_->on_server([impl = impl_.get()] {
        for (auto& [id, peer] : impl->peers) peer->mute();
    });
}

void FakeServer::mute_broadcasts() {
    impl_->on_server([impl = impl_.get()] {
        for (auto& [id, peer] : impl->peers) peer->mute_broadcasts();
    });
}

std::vector<RecordedRequest> FakeServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t FakeServer::connections_accepted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

std::vector<WsRecord> FakeServer::ws_records() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ws_records;
}

// Works on the copy returned by ws_records(), so the lock is not held while filtering.
std::vector<std::string> FakeServer::ws_texts() const {
    std::vector<std::string> texts;
    for (const auto& record : ws_records())
        if (record.kind == WsRecord::Kind::Text) texts.push_back(record.payload);
    return texts;
}

std::size_t FakeServer::ws_sessions_opened() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sessions;
}

// Counts on the server's thread and blocks until the answer arrives, which makes capturing the
// promise by reference valid. Called from a handler it would deadlock, waiting for the very thread
// it occupies.
std::size_t FakeServer::ws_sessions_open() const {
    std::promise<std::size_t> count;
    auto future = count.get_future();
    impl_->on_server([impl = impl_.get(), &count] { count.set_value(impl->peers.size()); });
    return future.get();
}

// Polls on the caller's thread about every 2 ms. The last check after the deadline catches a
// condition that came true during the final sleep, and gives a zero timeout one try.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

}  // namespace test_support
