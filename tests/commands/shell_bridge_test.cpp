/*
 * Drives the command table through a headless window shell and checks what a page gets back. SetUp
 * builds the shell from the application's settings and routes its invocations to the fixture's
 * dispatcher. The tests compare answer bodies as exact text and check that wrong arguments,
 * unknown names and callers from outside the app are refused.
 */
#include "app/commands/shell_bridge.hpp"
#include "platform/shell/app_settings.hpp"
#include "platform/shell/headless_shell.hpp"
#include "tests/commands/command_fixture.hpp"

#include <gtest/gtest.h>

using namespace command_tests;

namespace {

// The command table behind the window shell's routing, as the page reaches it.
class ShellBridge : public CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        register_table();
        auto settings = platform::shell::application_settings();
        ASSERT_TRUE(settings) << settings.message();
        platform::shell::ShellConfig config;
        config.settings = std::move(*settings);
        // The callback captures this and reads dispatcher when a command arrives, so the shell
        // must not outlive what the fixture owns.
        config.dispatcher = [this](platform::shell::Invocation& invocation) {
            return tarnwell::commands::dispatch_from_shell(*dispatcher, invocation);
        };
        shell = std::make_unique<platform::shell::HeadlessShell>(std::move(config));
    }
    // The shell goes first, because its callback still refers to the fixture that the base
    // TearDown takes down.
    void TearDown() override {
        shell.reset();
        CommandFixture::TearDown();
    }

    // get() blocks until the outcome is there, so a test reads like a plain call.
    platform::shell::CommandOutcome invoke(const std::string& command, Json args = Json::object(), bool app_origin = true) {
        return shell->invoke(command, std::move(args), app_origin).get();
    }

    std::unique_ptr<platform::shell::HeadlessShell> shell;
};

TEST_F(ShellBridge, AnswersKeepTheirTextAndKeyOrder) {
    auto status = invoke("get_status");
    EXPECT_TRUE(status.ok);
    // Compared as raw text, since parsing would hide a change in key order or number format.
    EXPECT_EQ(status.body, R"({"running":false,"signal_only":false,"coin":"","uptime_secs":0})");

    ASSERT_TRUE(state->store->insert_trade(brackwater::ClosedTrade{1, 2, brackwater::Direction::Short, 100.0, 99.5,
                                                                   0.1, 10.0, 0.05, 0.01, "StopLoss", std::nullopt,
                                                                   std::nullopt, "ETH"}));
    auto log = invoke("get_trade_log", {{"limit", 10}});
    EXPECT_TRUE(log.ok);
    EXPECT_EQ(log.body,
              R"([{"entry_time":1,"exit_time":2,"direction":"short","entry_price":100.0,"exit_price":99.5,)"
              R"("size_btc":0.1,"notional":10.0,"pnl":0.05,"fees":0.01,"exit_reason":"StopLoss",)"
              R"("setup_pattern":null,"confidence":null,"coin":"ETH"}])");

    auto bad = invoke("get_trade_log", {{"limit", "10"}});
    EXPECT_FALSE(bad.ok);
    // A failed call carries its error as plain text in the body, not as JSON.
    EXPECT_EQ(bad.body, "invalid args `limit` for command `get_trade_log`: invalid type: string \"10\", expected i64");
}

TEST_F(ShellBridge, UnknownNamesAndForeignCallers) {
    // Command names are case-sensitive: one capital letter makes the name unknown.
    auto unknown = invoke("get_Status");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.body, "Command get_Status not found");

    auto foreign = invoke("save_master_address", {{"address", "0xabc"}}, false);
    EXPECT_FALSE(foreign.ok);
    EXPECT_FALSE(state->store->kv_get("master_wallet_address")->has_value());  // nothing ran
}

}  // namespace
