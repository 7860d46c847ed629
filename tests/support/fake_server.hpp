#pragma once
// A real HTTP/1.1 + WebSocket server on 127.0.0.1 (plain or TLS with the test CA), run on
// its own thread. The fake exchange, push service and JSON-RPC node are built on it. It
// records every request and WebSocket frame and offers the faults tests need: refused
// connections, dropped connections, slow replies, server-side closes.

#include "platform/net/tls.hpp"
#include "tests/support/test_ca.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

enum class Transport { Plain, Tls };

struct RecordedRequest {
    std::size_t connection = 0;  // 1-based number of the TCP connection it arrived on
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

struct HttpReply {
    unsigned status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers{};  // sent besides the content type
};

struct WsRecord {
    enum class Kind { Text, Pong };
    std::size_t session = 0;  // 1-based number of the WebSocket session
    Kind kind = Kind::Text;
    std::string payload;
};

// One server-side WebSocket session. Only valid inside the handlers (server thread).
class WsPeer {
public:
    virtual ~WsPeer() = default;
    virtual std::size_t session() const = 0;
    virtual void send_text(std::string text) = 0;
    // From now on no text or ping is sent on this session; it stays open (a half-open
    // connection) until the test closes or drops it.
    virtual void mute() = 0;
    // From now on broadcasts skip this session; the handlers' own answers still go out.
    virtual void mute_broadcasts() = 0;
    virtual bool broadcasts_muted() const = 0;
    // Sends a normal close frame after what is queued.
    virtual void close() = 0;
};

class FakeServer {
public:
    using HttpHandler = std::function<HttpReply(const RecordedRequest&)>;
    // Without any handler the server refuses upgrades (they reach the HTTP handler).
    struct WsHandlers {
        std::function<void(WsPeer&)> on_open;
        std::function<void(WsPeer&, const std::string&)> on_text;
    };

    FakeServer(Transport transport, HttpHandler http, WsHandlers ws = {}, ServerIdentity identity = {},
               const TestCa& ca = TestCa::shared());
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const;
    // "https://localhost:PORT" (TLS) or "http://127.0.0.1:PORT" (plain).
    std::string base_url() const;
    std::string ws_url(std::string_view path = "/ws") const;
    // What a client must trust to reach this server with verification on.
    platform::net::TlsTrust trust() const;

    // Controls; callable from any thread.
    void set_refuse_connections(bool refuse);  // accept, then close at once
    void set_reply_delay(std::chrono::milliseconds delay);
    // Close (with a close frame) a WebSocket session that has sent nothing for this long.
    void set_ws_idle_close(std::optional<std::chrono::milliseconds> idle);
    void drop_connections();  // cut every open connection, HTTP and WebSocket, without a close frame
    void close_websockets();  // send a close frame on every open session
    void broadcast_text(std::string text);
    void ping_websockets(std::string payload);
    void mute_websockets();  // mute every open session (see WsPeer::mute)
    void mute_broadcasts();  // on every open session (see WsPeer::mute_broadcasts)

    // Records; callable from any thread.
    std::vector<RecordedRequest> requests() const;
    std::size_t connections_accepted() const;  // refused ones included
    std::vector<WsRecord> ws_records() const;
    std::vector<std::string> ws_texts() const;  // received text frames, all sessions, in order
    std::size_t ws_sessions_opened() const;
    std::size_t ws_sessions_open() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Polls `condition` every few milliseconds until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace test_support
