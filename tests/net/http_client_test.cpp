/*
 * Drives the HTTP client against in-process fake servers and checks what comes back as well as
 * what went over the wire. A request is posted from the test thread, run to its end on the
 * fixture's I/O thread, and answered by a handler that echoes method, target and body. Failures in
 * connecting, TLS or timing come back as a Result holding a message, whereas an HTTP error status
 * is still a reply. Tests that need another certificate, transport or answer start a second server
 * beside the fixture's.
 */
#include "platform/net/http_client.hpp"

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
using ::testing::HasSubstr;

// Answers 201 rather than the usual 200, so a status made up by the client would show. A POST of 1
// to /x gives the body "POST /x 1".
HttpReply echo(const RecordedRequest& request) {
    return {201, request.method + " " + request.target + " " + request.body, "text/plain"};
}

class HttpClientTest : public ::testing::Test {
protected:
    // Fills in the fixture server's trust only when no CA file is given, so a test can set just a
    // timeout and still pass the TLS check, while a CA file it chose itself is kept.
    std::shared_ptr<HttpClient> client(HttpOptions options = {}) {
        if (options.trust.extra_ca_file.empty()) options.trust = server.trust();
        auto made = HttpClient::create(io.executor(), options);
        EXPECT_TRUE(made.ok());
        return made.value();
    }
    Result<HttpResponse> send(HttpClient& http, HttpRequest request) { return io.run(http.send(std::move(request))); }
    Result<HttpResponse> post(HttpClient& http, const std::string& url, std::string body) {
        return io.run(http.post_json(url, std::move(body)));
    }

    // Declared before the server, so it is destroyed after it.
    test_support::IoThread io;
    FakeServer server{Transport::Tls, echo};
};

TEST_F(HttpClientTest, PostsOverVerifiedTlsAndReturnsStatusAndBody) {
    auto http = client();
    auto reply = post(*http, server.base_url() + "/info", R"({"type":"meta"})");
    ASSERT_TRUE(reply.ok()) << reply.message();
    EXPECT_EQ(reply->status, 201u);
    EXPECT_EQ(reply->body, R"(POST /info {"type":"meta"})");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The port is part of the Host header because it is not the default one for https.
    EXPECT_EQ(requests[0].header("Host"), "localhost:" + std::to_string(server.port()));
}

TEST_F(HttpClientTest, SendsGetAndExtraHeadersInOrder) {
    auto http = client();
    HttpRequest request;
    request.method = "GET";
    request.url = server.base_url() + "/path?q=1";
    request.headers = {{"Title", "hello"}, {"Authorization", "Bearer t"}};
    auto reply = send(*http, request);
    ASSERT_TRUE(reply.ok()) << reply.message();
    // The trailing space is the echo's separator before an empty body.
    EXPECT_EQ(reply->body, "GET /path?q=1 ");
    const auto recorded = server.requests().at(0);
    // Sent as "Title" and looked up as "title": header lookup ignores case.
    EXPECT_EQ(recorded.header("title"), "hello");
    EXPECT_EQ(recorded.header("authorization"), "Bearer t");
}

TEST_F(HttpClientTest, ReusesOneConnectionForSequentialRequests) {
    auto http = client();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(post(*http, server.base_url() + "/info", "{}").ok());
    // One accepted connection for three posts shows that the client kept it open between them. The
    // server numbers connections from 1.
    EXPECT_EQ(server.connections_accepted(), 1u);
    for (const auto& request : server.requests()) EXPECT_EQ(request.connection, 1u);
}

TEST_F(HttpClientTest, ReplacesAPooledConnectionThePeerHasClosed) {
    auto http = client();
    ASSERT_TRUE(post(*http, server.base_url() + "/a", "{}").ok());
    server.drop_connections();
    // Gives the close time to reach the client, so that the next post finds a dead connection in
    // the pool instead of racing with the drop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto reply = post(*http, server.base_url() + "/b", "{}");
    ASSERT_TRUE(reply.ok()) << reply.message();
    // The second post succeeds at the first call, over a new connection the client opened by
    // itself.
    EXPECT_EQ(server.connections_accepted(), 2u);
    EXPECT_EQ(server.requests().back().target, "/b");
}

TEST_F(HttpClientTest, NonSuccessStatusIsAReplyNotATransportError) {
    FakeServer failing(Transport::Tls, [](const RecordedRequest&) { return HttpReply{500, "boom", "text/plain"}; });
    // This client trusts the fixture server's CA, which works for the second server too because
    // both use the default one.
    auto http = client();
    auto reply = post(*http, failing.base_url() + "/exchange", "{}");
    // ok() says that a reply arrived; success() judges its status.
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->status, 500u);
    EXPECT_FALSE(reply->success());
    EXPECT_EQ(reply->body, "boom");
}

TEST_F(HttpClientTest, PlainHttpWorksToLoopback) {
    FakeServer plain(Transport::Plain, echo);
    auto http = client();
    auto reply = post(*http, plain.base_url() + "/x", "1");
    ASSERT_TRUE(reply.ok()) << reply.message();
    EXPECT_EQ(reply->body, "POST /x 1");
}

TEST_F(HttpClientTest, PlainHttpToANonLoopbackHostIsRefusedBeforeConnecting) {
    auto http = client();
    auto reply = post(*http, "http://example.com/info", "{}");
    ASSERT_FALSE(reply.ok());
    // The wording proves that the rule refused the request, not a failed lookup or connection.
    EXPECT_THAT(reply.message(), HasSubstr("refusing unencrypted http:// connection to non-loopback host example.com"));
}

TEST_F(HttpClientTest, CertificateForAnotherHostIsRefused) {
    // The certificate comes from the trusted CA but names another host, so only the name check can
    // fail.
    FakeServer wrong(Transport::Tls, echo, {}, test_support::ServerIdentity{{"wrong.example"}, {}});
    auto http = client();
    auto reply = post(*http, wrong.base_url() + "/info", "{}");
    ASSERT_FALSE(reply.ok());
    EXPECT_THAT(reply.message(), HasSubstr("TLS handshake with localhost"));
    EXPECT_THAT(reply.message(), HasSubstr("hostname mismatch"));
    // The handshake fails before the request is written, so the server has seen nothing.
    EXPECT_TRUE(wrong.requests().empty());
}

TEST_F(HttpClientTest, IpAddressMustBeInTheCertificate) {
    auto http = client();
    auto by_ip = post(*http, "https://127.0.0.1:" + std::to_string(server.port()) + "/", "{}");
    EXPECT_TRUE(by_ip.ok()) << by_ip.message();

    FakeServer names_only(Transport::Tls, echo, {}, test_support::ServerIdentity{{"localhost"}, {}});
    auto refused = post(*http, "https://127.0.0.1:" + std::to_string(names_only.port()) + "/", "{}");
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.message(), HasSubstr("IP address mismatch"));
}

TEST_F(HttpClientTest, CertificateFromAnUntrustedCaIsRefused) {
    test_support::TestCa other_ca;
    // Trusts a fresh CA that did not sign the server's certificate, so the chain fails although
    // the host name is right.
    auto made = HttpClient::create(io.executor(), HttpOptions{TlsTrust{other_ca.ca_file()}});
    ASSERT_TRUE(made.ok());
    auto reply = post(**made, server.base_url() + "/info", "{}");
    ASSERT_FALSE(reply.ok());
    EXPECT_THAT(reply.message(), HasSubstr("certificate verify failed"));
}

TEST_F(HttpClientTest, SlowReplyTimesOut) {
    // The delay is well above the 200 ms limit, so the timeout falls while waiting for the reply,
    // the stage the message names.
    server.set_reply_delay(std::chrono::milliseconds(1500));
    HttpOptions options;
    options.request_timeout = std::chrono::milliseconds(200);
    auto http = client(options);
    auto reply = post(*http, server.base_url() + "/info", "{}");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.message(), "HTTP reply from localhost:" + std::to_string(server.port()) + ": timed out");
}

TEST_F(HttpClientTest, RefusedConnectionNamesThePeer) {
    server.set_refuse_connections(true);
    auto http = client();
    auto reply = post(*http, server.base_url() + "/info", "{}");
    ASSERT_FALSE(reply.ok());
    EXPECT_THAT(reply.message(), HasSubstr("localhost:" + std::to_string(server.port())));
}

TEST_F(HttpClientTest, UnknownCaFileFailsClientCreation) {
    // The CA file is loaded when the client is created, so a bad path shows up before any request
    // is made.
    auto made = HttpClient::create(io.executor(), HttpOptions{TlsTrust{"/nonexistent/ca.pem"}});
    ASSERT_FALSE(made.ok());
    EXPECT_THAT(made.message(), HasSubstr("/nonexistent/ca.pem"));
}

}  // namespace
}  // namespace platform::net
