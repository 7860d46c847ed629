// Runs under ctest with SSL_CERT_FILE pointing at a file this test fills with a fresh
// test CA: a client with no extra CA must then trust the fake server through the system
// store's default paths.

#include "platform/net/http_client.hpp"

#include "tests/support/fake_server.hpp"
#include "tests/support/io_thread.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace platform::net {
namespace {

TEST(SystemTrust, HonoursSslCertFile) {
    const char* path = std::getenv("SSL_CERT_FILE");
    if (path == nullptr || *path == '\0') GTEST_SKIP() << "SSL_CERT_FILE is not set (run through ctest)";
    test_support::TestCa ca;
    std::ofstream(path, std::ios::trunc) << ca.ca_pem();
    test_support::FakeServer server(test_support::Transport::Tls,
                                    [](const test_support::RecordedRequest&) { return test_support::HttpReply{200, "ok"}; },
                                    {}, {}, ca);
    test_support::IoThread io;
    auto client = HttpClient::create(io.executor(), HttpOptions{});
    ASSERT_TRUE(client.ok()) << client.message();
    auto reply = io.run((*client)->post_json(server.base_url() + "/", "{}"));
    ASSERT_TRUE(reply.ok()) << reply.message();
    EXPECT_EQ(reply->body, "ok");
}

}  // namespace
}  // namespace platform::net
