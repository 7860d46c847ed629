/*
 * Checks how the network is chosen, by the start-up variable or by the command, and what follows
 * from it: the log records, the RPC address and the token address. The chosen network and the
 * endpoints are state shared by the whole process, so each test first sets what it depends on. The
 * last test works on values alone and changes none of that state.
 */
#include "app/network/network.hpp"
#include "app/settings/endpoints.hpp"
#include "platform/log/capture.hpp"

#include <gtest/gtest.h>

namespace log = platform::log;
using namespace tarnwell;

namespace {

// Letter case is ignored but blanks and line breaks are not, and anything unknown means the
// mainnet without an error.
TEST(Network, StartUpVariable) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false}, {"", false},          {"MAINNET", false},  {"mainnet ", false},
        {"test", false},       {"devnet", false},    {"testnet", true},   {"TESTNET", true},
        {"TestNet", true},     {" testnet", false},  {"testnet ", false}, {"testnet\n", false},
    };
    for (const auto& [variable, testnet] : cases) {
        init_network(variable);
        EXPECT_EQ(is_testnet(), testnet) << '"' << variable.value_or("<unset>") << '"';
    }
}

TEST(Network, SetNetworkCommand) {
    struct Case {
        const char* name;
        bool ok;
        bool testnet_after;
        const char* error;
    };
    // The rows depend on their order: a refused name must leave the network of the row before, so
    // "test" keeps the testnet chosen by "Testnet". Errors show the name in lower case, beyond
    // ASCII too: "ÉTÉ" becomes "été".
    const Case cases[] = {
        {"Testnet", true, true, ""},
        {"test", false, true, "unknown network: test"},
        {"MAINNET", true, false, ""},
        {"MAINNET ", false, false, "unknown network: mainnet "},
        {"TESTNET", true, true, ""},
        {"ÉTÉ", false, true, "unknown network: été"},
        {"", false, true, "unknown network: "},
    };
    for (const auto& c : cases) {
        const auto result = parse_network_name(c.name);
        EXPECT_EQ(result.ok(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(result.message(), c.error);
        }
        EXPECT_EQ(is_testnet(), c.testnet_after) << c.name;
    }
}

TEST(Network, EveryChangeIsLoggedEvenWithoutEffect) {
    // Done before the capture starts, so its own record is not counted. It also makes "mainnet"
    // below a change without effect, which must still be logged.
    init_network(std::nullopt);
    log::Capture capture;
    ASSERT_TRUE(parse_network_name("mainnet").ok());
    ASSERT_TRUE(parse_network_name("testnet").ok());
    const auto records = capture.with_message("network config updated");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].target, "tarnwell_app::network");
    EXPECT_EQ(records[0].field("network"), "Mainnet");
    EXPECT_EQ(records[1].field("network"), "Testnet");
}

TEST(Network, ConfigFollowsTheNetwork) {
    settings::Endpoints endpoints;
    endpoints.rpc_mainnet = "https://127.0.0.1:1/rpc";
    endpoints.rpc_testnet = "https://127.0.0.1:2/rpc";
    settings::replace_endpoints(endpoints);

    set_network_config(Network::Testnet);
    auto config = network_config();
    EXPECT_EQ(config.rpc_url, "https://127.0.0.1:2/rpc");
    // The first and last of the address's bytes are enough to tell the two networks' tokens apart.
    EXPECT_EQ(config.usdc_address[0], 0x75);
    EXPECT_EQ(config.usdc_address[19], 0x4d);

    set_network_config(Network::Mainnet);
    config = network_config();
    EXPECT_EQ(config.rpc_url, "https://127.0.0.1:1/rpc");
    EXPECT_EQ(config.usdc_address[0], 0xaf);
    EXPECT_EQ(config.usdc_address[19], 0x31);
    // Puts the default endpoints back for tests that run later in this process.
    settings::replace_endpoints({});
}

TEST(Endpoints, OverridesReplaceNamedMembersOnly) {
    const auto applied = settings::apply_overrides(
        {}, R"({"exchange_mainnet_http":"https://127.0.0.1:4443","ntfy_base":"http://127.0.0.1:9"})");
    ASSERT_TRUE(applied.ok()) << applied.message();
    EXPECT_EQ(applied->exchange_mainnet_http, "https://127.0.0.1:4443");
    EXPECT_EQ(applied->ntfy_base, "http://127.0.0.1:9");
    EXPECT_EQ(applied->exchange_testnet_http, settings::Endpoints{}.exchange_testnet_http);

    // A misspelt member is refused, not ignored, so a typing error cannot leave a default in use
    // unnoticed. Valid JSON of another kind and broken JSON give the same message.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"exchange_mainnet_htp":"x"})", "endpoint overrides: unknown member exchange_mainnet_htp"},
        {R"({"rpc_mainnet":5})", "endpoint overrides: rpc_mainnet is not text"},
        {R"([1])", "endpoint overrides: not a JSON object"},
        {"{", "endpoint overrides: not a JSON object"},
    };
    for (const auto& [text, error] : refused) {
        const auto result = settings::apply_overrides({}, text);
        ASSERT_FALSE(result.ok()) << text;
        EXPECT_EQ(result.message(), error);
    }
}

}  // namespace
