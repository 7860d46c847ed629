// The push-service and JSON-RPC fakes that later integration tests rely on.

#include "platform/net/http_client.hpp"

#include "tests/support/fake_push_server.hpp"
#include "tests/support/fake_rpc_node.hpp"
#include "tests/support/io_thread.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace test_support {
namespace {

using nlohmann::json;

// The fakes are locals of the tests while the I/O thread is a member, so a fake is destroyed
// before the thread its client ran on. The client is built from the trust the fake itself hands
// out, so its TLS certificate is accepted.
class FakePeersTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::net::HttpClient> client(platform::net::TlsTrust trust) {
        return platform::net::HttpClient::create(io.executor(), {std::move(trust)}).value();
    }
    IoThread io;
};

TEST_F(FakePeersTest, PushServerRecordsWhatIsPublishedAndAnswersAsScripted) {
    FakePushServer push;
    auto http = client(push.trust());
    platform::net::HttpRequest request;
    request.url = push.base_url() + "/topic";
    request.body = "entry filled";
    request.content_type = "text/plain";
    request.headers = {{"Title", "Tarnwell"}, {"Authorization", "Bearer secret"}};
    auto reply = io.run(http->send(request));
    ASSERT_TRUE(reply.ok()) << reply.message();
    EXPECT_EQ(reply->status, 200u);

    push.set_reply({403, R"({"error":"forbidden"})"});
    // The same request goes out twice, so a refused one must be recorded as well as an accepted
    // one.
    EXPECT_EQ(io.run(http->send(request))->status, 403u);

    const auto recorded = push.requests();
    ASSERT_EQ(recorded.size(), 2u);
    // The request never sets a method, so this also pins POST as the default.
    EXPECT_EQ(recorded[0].method, "POST");
    EXPECT_EQ(recorded[0].target, "/topic");
    EXPECT_EQ(recorded[0].header("Title"), "Tarnwell");
    EXPECT_EQ(recorded[0].header("Authorization"), "Bearer secret");
    EXPECT_EQ(recorded[0].body, "entry filled");
}

TEST_F(FakePeersTest, RpcNodeRecordsEthCallsAndAnswersResultOrError) {
    FakeRpcNode node;
    auto http = client(node.trust());
    // The JSON library turns a braced list of string-keyed pairs into an object and other lists
    // into arrays, so params becomes an array of the call object and the block tag.
    const json call = {{"jsonrpc", "2.0"},
                       {"id", 7},
                       {"method", "eth_call"},
                       {"params", {{{"to", "0xaf88d065e77c8cc2239327c5edb3a432268e5831"}, {"input", "0x70a08231"}}, "pending"}}};
    // 63 zeros and a 1 make 64 hex digits, one 32-byte word holding the number 1.
    node.set_call_result("0x" + std::string(63, '0') + "1");
    auto reply = io.run(http->post_json(node.url(), call.dump()));
    ASSERT_TRUE(reply.ok()) << reply.message();
    const json answer = json::parse(reply->body);
    EXPECT_EQ(answer["id"], 7);
    EXPECT_EQ(answer["result"], "0x" + std::string(63, '0') + "1");

    node.set_call_error(-32000, "execution reverted");
    const json error = json::parse(io.run(http->post_json(node.url(), call.dump()))->body);
    EXPECT_EQ(error["error"]["code"], -32000);
    EXPECT_EQ(error["error"]["message"], "execution reverted");

    // The scripted error -32000 is still set here, yet another method gets -32601, JSON-RPC's code
    // for an unknown method.
    const json other = {{"jsonrpc", "2.0"}, {"id", 8}, {"method", "eth_chainId"}, {"params", json::array()}};
    EXPECT_EQ(json::parse(io.run(http->post_json(node.url(), other.dump()))->body)["error"]["code"], -32601);

    const auto calls = node.calls();
    // Three requests were posted, but only the two eth_call ones are kept as calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].to, "0xaf88d065e77c8cc2239327c5edb3a432268e5831");
    EXPECT_EQ(calls[0].input, "0x70a08231");
    EXPECT_EQ(calls[0].block, "pending");
}

}  // namespace
}  // namespace test_support
