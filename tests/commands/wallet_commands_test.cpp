#include "app/network/network.hpp"
#include "app/settings/endpoints.hpp"
#include "app/wallet/wallet.hpp"
#include "platform/log/capture.hpp"
#include "tests/commands/command_fixture.hpp"
#include "tests/support/fake_rpc_node.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace command_tests;

namespace {

class WalletCommands : public CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        register_table();
    }
};

TEST_F(WalletCommands, AgentWalletRoundTrip) {
    // Installed before the first command so that it sees the log records of both generate_wallet
    // calls.
    platform::log::Capture capture;
    EXPECT_EQ(call("agent_wallet_address").text, "null");

    const Answer first = call("generate_wallet");
    ASSERT_TRUE(first.ok) << first.text;
    const auto generated = first.json();
    ASSERT_EQ(generated.size(), 1u);  // the address and nothing else
    const std::string address = generated["address"];
    EXPECT_TRUE(std::regex_match(address, std::regex("0x[0-9a-f]{40}"))) << address;
    EXPECT_EQ(call("agent_wallet_address").json(), address);

    const std::string second = call("generate_wallet").json()["address"];
    EXPECT_NE(second, address);
    EXPECT_EQ(call("agent_wallet_address").json(), second);

    const auto created = capture.with_message("generate_wallet: new agent wallet created");
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[1].target, "tarnwell_app::commands::wallet");
    EXPECT_EQ(created[1].field("address"), second);

    // The stored key appears in no log line, in no form.
    const std::string stored_key = state->store->kv_get(tarnwell::wallet::kAgentKey)->value();
    for (const auto& record : capture.records()) {
        EXPECT_EQ(record.message.find(stored_key), std::string::npos);
        for (const auto& [name, value] : record.fields) {
            EXPECT_EQ(value.find(stored_key), std::string::npos) << name;
            // A key is 32 bytes, so 64 hex digits in a row would give it away even in another case
            // or behind a prefix. An address has 40 digits and passes.
            EXPECT_FALSE(std::regex_search(value, std::regex("[0-9a-fA-F]{64}"))) << name;
        }
    }
}

TEST_F(WalletCommands, MasterAddressIsStoredUnchecked) {
    platform::log::Capture capture;
    // Neither the empty text nor 0XABC is an address, yet both are stored as given, with no change
    // of case.
    for (const char* text : {"", "0XABC", "0x2b5ad5c4795c026514f8317c7a215e218dccd6cf"}) {
        const Answer answer = call("save_master_address", {{"address", text}});
        EXPECT_TRUE(answer.ok) << text;
        EXPECT_EQ(answer.text, "null");
        EXPECT_EQ(state->store->kv_get(tarnwell::wallet::kMasterAddress)->value(), text);
    }
    const auto saved = capture.with_message("master wallet address saved");
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[1].field("address"), "0XABC");
}

TEST_F(WalletCommands, BalanceFromTheCurrentNetwork) {
    test_support::FakeRpcNode mainnet;
    test_support::FakeRpcNode testnet;
    // Endpoints belong to the whole process, so the last line of this test puts the defaults back
    // for the tests that follow.
    auto endpoints = tarnwell::settings::endpoints();
    endpoints.rpc_mainnet = mainnet.url();
    endpoints.rpc_testnet = testnet.url();
    tarnwell::settings::replace_endpoints(endpoints);
    // Both fakes share the process's test CA.
    tarnwell::commands::CommandContext context;
    context.peers.rpc.trust = mainnet.trust();
    // Registered a second time so that the commands get the context holding the fakes' trust.
    register_table(std::move(context));

    // 58 zeros and six digits fill one 32-byte word of 64 hex digits. Read with six decimals,
    // 1,234,567 units are the 1.234567 expected below.
    testnet.set_call_result("0x" + std::string(58, '0') + "12d687");  // 1,234,567
    tarnwell::set_network_config(tarnwell::Network::Testnet);
    const Answer answer = call("check_balance", {{"walletAddress", "0x1111111111111111111111111111111111111111"}});
    // Switched back before the ASSERT, which leaves the test on failure and would otherwise keep
    // the process on testnet.
    tarnwell::set_network_config(tarnwell::Network::Mainnet);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"({"balance":1.234567})");
    ASSERT_EQ(testnet.calls().size(), 1u);
    EXPECT_EQ(testnet.calls()[0].to, "0x75faf114eafb1bdbe2f0316df893fd58ce46aa4d");
    EXPECT_EQ(testnet.calls()[0].block, "pending");
    EXPECT_TRUE(mainnet.calls().empty());

    // The upper-case 0X is refused before a request goes out. The network is mainnet again by now,
    // so mainnet's call list is the one that would show it.
    const Answer bad = call("check_balance", {{"walletAddress", "0X1111111111111111111111111111111111111111"}});
    EXPECT_EQ(bad.text, "invalid wallet address");
    EXPECT_TRUE(mainnet.calls().empty());

    tarnwell::settings::replace_endpoints(tarnwell::settings::Endpoints{});
}

}  // namespace
