/*
 * Runs the bot commands through the command table with the real engine starter, whose exchange
 * peers point at a fake exchange. The fixture loads the fake's info replies and an agent wallet,
 * builds the starter from the filled-in peers and registers the table, so a test only has to issue
 * commands. Replies show what the command side believes, such as whether a bot runs and on which
 * coin. What the engine task does on its own is read from captured log records, which the tests
 * poll for.
 */
#include "app/engine_task/start_engine.hpp"
#include "app/network/network.hpp"
#include "app/wallet/wallet.hpp"
#include "platform/log/capture.hpp"
#include "tests/commands/command_fixture.hpp"
#include "tests/support/exchange_messages.hpp"
#include "tests/support/fake_exchange.hpp"

#include <gtest/gtest.h>

using namespace command_tests;

namespace {

// The engine commands with the real start-up, against the fake exchange.
class LiveEngineCommands : public CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        tarnwell::set_network_config(tarnwell::Network::Mainnet);
        // BTC and ETH are the coins the tests start. A coin absent from this universe, such as
        // NOPE, makes a start fail at the lookup.
        exchange.set_info("meta", {{"universe", {{{"name", "BTC"}, {"szDecimals", 5}, {"maxLeverage", 40}},
                                                 {{"name", "ETH"}, {"szDecimals", 4}, {"maxLeverage", 25}}}}});
        exchange.set_info("clearinghouseState", test_support::messages::clearinghouse_state({}));
        exchange.set_info("spotClearinghouseState", {{"balances", Json::array()}});
        exchange.set_info("candleSnapshot", Json::array());
        // A fatal failure here ends the set-up, and gtest then skips the test body instead of
        // running commands without a wallet.
        ASSERT_TRUE(tarnwell::wallet::generate_agent_wallet(*state->store));

        tarnwell::commands::CommandContext context;
        context.peers.exchange_mainnet = {exchange.http_base(), exchange.ws_url(), exchange.trust()};
        // Both networks lead to the same fake, so the network chosen above does not change who
        // answers.
        context.peers.exchange_testnet = context.peers.exchange_mainnet;
        context.peers.ntfy_base = "https://127.0.0.1:1";
        // The starter is built from the peers as they stand here, so they must be filled in first;
        // the context is moved away only after that.
        context.start_engine = tarnwell::engine_task::engine_starter(io.executor(), context.peers, state->store);
        register_table(std::move(context));
    }

    // Returns the stop and shutdown messages in log order. The two conditions cannot both add one
    // record, since "stop command received" does not contain "shut".
    std::vector<std::string> task_messages() {
        std::vector<std::string> list;
        for (const auto& record : capture.records()) {
            if (record.target == "tarnwell_app::engine_task" && record.message.find("shut") != std::string::npos) {
                list.push_back(record.message);
            }
            if (record.message == "stop command received") list.push_back(record.message);
        }
        return list;
    }

    // Declared before the exchange and therefore destroyed after it, so the capture is still in
    // place while the exchange goes down.
    platform::log::Capture capture;
    test_support::FakeExchange exchange;
};

TEST_F(LiveEngineCommands, StartSteerStopAgainAndAgain) {
    for (int round = 0; round < 5; ++round) {
        // Without this, records of the previous round would satisfy the polls below at once and
        // spoil the count of two.
        capture.clear();
        ASSERT_EQ(call("start_bot", {{"coin", "ETH"}, {"maxLeverage", 25}}).text, "null");
        const std::string status = call("get_status").text;
        EXPECT_TRUE(status.starts_with(R"({"running":true,"signal_only":false,"coin":"ETH","uptime_secs":)")) << status;
        // The engine's initial snapshot until its first event.
        const auto snapshot = call("get_live_snapshot").json();
        EXPECT_EQ(snapshot["position_state"], "no_position");
        EXPECT_EQ(snapshot["rsi14_1m"], 50.0);
        EXPECT_EQ(snapshot["equity"], 0.0);
        EXPECT_TRUE(snapshot["favorable_bps"].is_null());

        EXPECT_EQ(call("set_signal_only", {{"enabled", true}}).text, "null");
        // The mode change is logged by the engine side, so it is polled for rather than expected
        // as soon as the command returns.
        ASSERT_TRUE(test_support::eventually([&] { return !capture.with_message("signal_only mode changed").empty(); }));
        EXPECT_EQ(capture.with_message("signal_only mode changed")[0].field("signal_only"), "true");
        EXPECT_TRUE(call("get_status").json()["signal_only"].get<bool>());

        EXPECT_EQ(call("stop_bot").text, "null");
        // Waiting for both messages also keeps a late one from slipping into the next round after
        // its clear.
        ASSERT_TRUE(test_support::eventually([&] { return task_messages().size() == 2; }));
        EXPECT_EQ(task_messages(), (std::vector<std::string>{"stop command received", "engine shut down cleanly"}));
    }
}

// ETH starts right after BTC is told to stop, so the old engine may still be shutting down. Its
// end must not mark the new engine as stopped.
TEST_F(LiveEngineCommands, ANewEngineOutlivesTheOldOnesWatcher) {
    ASSERT_EQ(call("start_bot", {{"coin", "BTC"}, {"maxLeverage", 10}}).text, "null");
    ASSERT_EQ(call("stop_bot").text, "null");
    ASSERT_EQ(call("start_bot", {{"coin", "ETH"}, {"maxLeverage", 10}}).text, "null");
    ASSERT_TRUE(test_support::eventually([&] { return !capture.with_message("engine shut down cleanly").empty(); }));
    // Gives whatever follows the old engine's shutdown message time to run. A fixed sleep is
    // needed because the expected outcome is that nothing changes, which leaves no event to poll
    // for.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto status = call("get_status").json();
    EXPECT_TRUE(status["running"].get<bool>());
    EXPECT_EQ(status["coin"], "ETH");
    // A start that fails leaves the running engine alone and the slot as it was.
    EXPECT_EQ(call("start_bot", {{"coin", "NOPE"}, {"maxLeverage", 10}}).text, "engine is already running");
    // Once stopped, the same request reaches the coin lookup and names NOPE. While ETH was
    // running, the running check answered first.
    EXPECT_EQ(call("stop_bot").text, "null");
    EXPECT_EQ(call("start_bot", {{"coin", "NOPE"}, {"maxLeverage", 10}}).text,
              "failed to start engine: coin 'NOPE' not found in Hyperliquid perp universe");
    EXPECT_FALSE(call("get_status").json()["running"].get<bool>());
}

TEST_F(LiveEngineCommands, AMarketWithMoreThanSixSizeDecimalsIsRefused) {
    // Hyperliquid perp prices may have at most 6 minus szDecimals decimals, so 7 would leave -1.
    // The requested leverage equals the market's maximum, which keeps leverage out of the refusal.
    exchange.set_info("meta", {{"universe", {{{"name", "ODD"}, {"szDecimals", 7}, {"maxLeverage", 5}}}}});
    EXPECT_EQ(call("start_bot", {{"coin", "ODD"}, {"maxLeverage", 5}}).text,
              "failed to start engine: market ODD has unsupported size decimals 7");
    EXPECT_FALSE(call("get_status").json()["running"].get<bool>());
}

}  // namespace
