/*
 * Drives the WebSocket client against in-process fake servers, covering the handshake, text, ping
 * and close frames, dropped connections and the read limit. Calls run to their end on the
 * fixture's I/O thread, so the test thread sees finished results, while the server works on its
 * own and has to be polled for its side. A connection can end as a Close frame, as an End frame or
 * as an error, and the tests tell these apart where the outcome is certain. Tests of refused
 * connections call the client's connect directly, because the fixture's helper reports a failure
 * as a test failure.
 */
#include "platform/net/websocket_client.hpp"

#include "platform/log/capture.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/io_thread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform::net {
namespace {

using test_support::FakeServer;
using test_support::HttpReply;
using test_support::RecordedRequest;
using test_support::Transport;
using test_support::WsPeer;
using test_support::WsRecord;
using ::testing::HasSubstr;
using Kind = WsFrame::Kind;

// The "echo:" prefix tells the server's answer from the client's own text.
FakeServer::WsHandlers echo_handlers() {
    FakeServer::WsHandlers handlers;
    handlers.on_text = [](WsPeer& peer, const std::string& text) { peer.send_text("echo:" + text); };
    return handlers;
}

HttpReply not_found(const RecordedRequest&) { return {404, "", "text/plain"}; }

class WebSocketClientTest : public ::testing::Test {
protected:
    // A failed connect is reported here but does not stop the test, so callers must check for null
    // before using the pointer.
    std::unique_ptr<WebSocketConnection> connect(const std::string& url) {
        auto connection = io.run(WebSocketConnection::connect(url, WsOptions{server.trust()}));
        EXPECT_TRUE(connection.ok()) << connection.message();
        return connection.ok() ? std::move(connection).value() : nullptr;
    }
    // A connection the server already holds among its open sessions, so that what the server
    // sends next reaches it: the client's handshake ends before the server has stored the session.
    std::unique_ptr<WebSocketConnection> connect_to_server() {
        auto connection = connect(server.ws_url());
        if (connection) {
            // Waits for exactly one session, so this works only for the first connection a test
            // opens to the fixture's server.
            EXPECT_TRUE(test_support::eventually([&] { return server.ws_sessions_open() == 1; }));
        }
        return connection;
    }
    Result<WsFrame> read(WebSocketConnection& connection) { return io.run(connection.read()); }

    test_support::IoThread io;
    FakeServer server{Transport::Tls, not_found, echo_handlers()};
};

TEST_F(WebSocketClientTest, SendsAndReadsTextOverVerifiedTls) {
    // Needs no wait for the stored session, because the server speaks only in answer to the
    // client's text.
    auto connection = connect(server.ws_url("/ws"));
    ASSERT_TRUE(connection);
    ASSERT_TRUE(io.run(connection->send_text(R"({"method":"ping"})")).ok());
    auto frame = read(*connection);
    ASSERT_TRUE(frame.ok()) << frame.message();
    EXPECT_EQ(frame->kind, Kind::Text);
    EXPECT_EQ(frame->payload, R"(echo:{"method":"ping"})");
    EXPECT_EQ(server.requests().at(0).target, "/ws");
}

TEST_F(WebSocketClientTest, AnswersPingsWithTheSamePayloadWhileReading) {
    auto connection = connect_to_server();
    ASSERT_TRUE(connection);
    server.ping_websockets("abc");
    server.broadcast_text("after ping");
    // One read is enough: the client answers the ping inside it and returns only the text that
    // follows.
    auto frame = read(*connection);
    ASSERT_TRUE(frame.ok());
    EXPECT_EQ(frame->payload, "after ping");
    // The pong may still be on its way when the read returns, so the server's record is polled
    // for.
    ASSERT_TRUE(test_support::eventually([&] { return !server.ws_records().empty(); }));
    const auto record = server.ws_records().at(0);
    EXPECT_EQ(record.kind, WsRecord::Kind::Pong);
    EXPECT_EQ(record.payload, "abc");
}

TEST_F(WebSocketClientTest, ServerCloseFrameEndsCleanlyAsClose) {
    auto connection = connect_to_server();
    ASSERT_TRUE(connection);
    server.close_websockets();
    auto frame = read(*connection);
    ASSERT_TRUE(frame.ok()) << frame.message();
    // A close by the peer is a successful read of a Close frame, not an error.
    EXPECT_EQ(frame->kind, Kind::Close);
}

TEST_F(WebSocketClientTest, DroppedConnectionEndsTheStream) {
    auto connection = connect_to_server();
    ASSERT_TRUE(connection);
    server.drop_connections();
    auto frame = read(*connection);
    // Without a close frame the stream simply ends (or the system reports it broken).
    EXPECT_TRUE(!frame.ok() || frame->kind == Kind::End);
}

// A peer's message may be as long as the exchange's longest needs and no longer: one past the
// limit is refused before it is read whole, with a WARN, and the connection ends.
TEST_F(WebSocketClientTest, AMessageOverTheReadLimitIsRefusedAndEndsTheConnection) {
    auto connection = connect_to_server();
    ASSERT_TRUE(connection);
    const std::size_t limit = WsOptions::kDefaultReadLimit;
    // A message of exactly the limit, 4194304 bytes, must still arrive whole; the refused one
    // below is a single byte longer.
    server.broadcast_text(std::string(limit, 'a'));
    auto frame = read(*connection);
    ASSERT_TRUE(frame.ok()) << frame.message();
    EXPECT_EQ(frame->payload.size(), limit);

    // Started after the accepted message, so the one record expected below belongs to the refused
    // one.
    log::Capture capture;
    server.broadcast_text(std::string(limit + 1, 'b'));
    frame = read(*connection);
    ASSERT_FALSE(frame.ok());
    EXPECT_THAT(frame.message(), HasSubstr("message longer than 4194304 bytes"));
    const auto refused = capture.with_message("WebSocket message over the read limit refused, connection closed");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, log::Level::Warn);
    EXPECT_EQ(refused[0].field("limit_bytes"), std::to_string(limit));
    // The server's session count falling to zero shows that the connection itself ended and the
    // message was not merely skipped.
    EXPECT_TRUE(test_support::eventually([&] { return server.ws_sessions_open() == 0; }));
    frame = read(*connection);
    // How the ended connection reports itself is left open; what matters is that no more text is
    // delivered.
    EXPECT_TRUE(!frame.ok() || frame->kind != Kind::Text);
}

TEST_F(WebSocketClientTest, PlainWebSocketWorksToLoopbackOnly) {
    FakeServer plain(Transport::Plain, not_found, echo_handlers());
    // Uses connect and not connect_to_server, which would wait for a session on the fixture's
    // server instead of this one.
    auto connection = connect(plain.ws_url());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(io.run(connection->send_text("x")).ok());
    EXPECT_EQ(read(*connection)->payload, "echo:x");

    // The host is not loopback, so the refusal comes from the scheme and host alone, as the
    // message shows.
    auto refused = io.run(WebSocketConnection::connect("ws://example.com/ws"));
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.message(), HasSubstr("refusing unencrypted ws:// connection"));
}

TEST_F(WebSocketClientTest, CertificateForAnotherHostIsRefused) {
    FakeServer wrong(Transport::Tls, not_found, echo_handlers(), test_support::ServerIdentity{{"wrong.example"}, {}});
    // The CA is trusted, so the host name is the only thing wrong with the certificate.
    auto connection = io.run(WebSocketConnection::connect(wrong.ws_url(), WsOptions{wrong.trust()}));
    ASSERT_FALSE(connection.ok());
    EXPECT_THAT(connection.message(), HasSubstr("hostname mismatch"));
    // TLS fails before the upgrade request is sent, so no session was ever opened.
    EXPECT_EQ(wrong.ws_sessions_opened(), 0u);
}

TEST_F(WebSocketClientTest, UpgradeRefusedByAnHttpOnlyPathIsAnError) {
    // Built without WebSocket handlers but with the default certificate, so TLS succeeds and the
    // upgrade is the step that fails.
    FakeServer http_only(Transport::Tls, not_found);
    // A server without WebSocket support answers the upgrade request with a plain 404.
    auto connection = io.run(WebSocketConnection::connect(http_only.ws_url("/nows"), WsOptions{http_only.trust()}));
    EXPECT_FALSE(connection.ok());
}

}  // namespace
}  // namespace platform::net
