/*
 * Checks the command table as a caller sees it: which names exist, how arguments are read and the
 * exact text of the errors. Calls go through the shared fixture's dispatcher to the registered
 * handlers, and the reply text is compared. The engine start-up is replaced by a function that
 * records its arguments and then fails, so start_bot can be followed up to that hand-over without
 * an engine. The network tests also look at the network setting itself, which is shared by the
 * whole process.
 */
#include "app/network/network.hpp"
#include "tests/commands/command_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace command_tests;

namespace {

class CommandTable : public CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        tarnwell::commands::CommandContext context;
        // The arguments are recorded before the failure is returned, so `starts` shows which calls
        // got past argument reading and validation. The error text reappears in the reply behind
        // "failed to start engine: ".
        context.start_engine = [this](std::string coin, double leverage)
            -> boost::asio::awaitable<platform::Result<tarnwell::StartedEngine>> {
            starts.push_back({coin, leverage});
            co_return platform::make_error("no engine in this test");
        };
        register_table(std::move(context));
    }

    std::vector<std::pair<std::string, double>> starts;
};

TEST_F(CommandTable, EveryCommandIsKnownByItsExactName) {
    const char* names[] = {"start_bot",         "stop_bot",
                           "get_status",        "set_signal_only",
                           "set_network",       "get_live_snapshot",
                           "get_trade_log",     "get_recent_signals",
                           "get_equity_curve",  "get_heartbeat_history",
                           "get_indicator_history", "get_stats",
                           "get_config",        "update_config",
                           "get_mid_prices",    "get_candle_history",
                           "generate_wallet",   "save_master_address",
                           "agent_wallet_address", "check_balance"};
    // The calls carry no arguments, so commands that need some answer with an error, and that is
    // accepted here. Only the not-found text, or the fixture's "<no answer>" after its 20 seconds
    // of patience, counts as a failure.
    for (const char* name : names) {
        const Answer answer = call(name);
        EXPECT_NE(answer.text, std::string("Command ") + name + " not found") << name;
        EXPECT_NE(answer.text, "<no answer>") << name;
    }
    // Near misses in case, in a trailing space and in a dropped last letter must not match. For an
    // unknown name invoke returns false, and the fixture's send supplies the text compared here.
    for (const char* name : {"Get_status", "get_status ", "GET_STATUS", "get_statu", "plugin:app|version"}) {
        EXPECT_EQ(call(name).text, std::string("Command ") + name + " not found");
    }
}

TEST_F(CommandTable, ArgumentsAreReadStrictly) {
    // `error` is the whole reply, not a prefix, so a change of wording in an argument error shows
    // up here.
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // Keys must match exactly: `Hours` and `wallet_address` count as missing. Values are not
    // converted, so "5" is no number, 1 is no boolean and 1.0 is no u32. The u32 range is probed
    // just outside both ends, with -1 and with 4294967296, which is 2^32.
    const Case cases[] = {
        {"start_bot", {{"coin", "BTC"}},
         "invalid args `maxLeverage` for command `start_bot`: command start_bot missing required key maxLeverage"},
        {"start_bot", {{"maxLeverage", 5}},
         "invalid args `coin` for command `start_bot`: command start_bot missing required key coin"},
        {"start_bot", {{"coin", "BTC"}, {"maxLeverage", "5"}},
         "invalid args `maxLeverage` for command `start_bot`: invalid type: string \"5\", expected f64"},
        {"get_trade_log", {{"limit", 2.5}},
         "invalid args `limit` for command `get_trade_log`: invalid type: floating point `2.5`, expected i64"},
        {"get_trade_log", {{"limit", "200"}},
         "invalid args `limit` for command `get_trade_log`: invalid type: string \"200\", expected i64"},
        {"get_trade_log", {{"limit", nullptr}},
         "invalid args `limit` for command `get_trade_log`: invalid type: null, expected i64"},
        {"get_recent_signals", Json::object(),
         "invalid args `limit` for command `get_recent_signals`: command get_recent_signals missing required key limit"},
        {"get_equity_curve", {{"days", -1}},
         "invalid args `days` for command `get_equity_curve`: invalid value: integer `-1`, expected u32"},
        {"get_equity_curve", {{"days", 4294967296LL}},
         "invalid args `days` for command `get_equity_curve`: invalid value: integer `4294967296`, expected u32"},
        {"get_heartbeat_history", {{"hours", 1.0}},
         "invalid args `hours` for command `get_heartbeat_history`: invalid type: floating point `1.0`, expected u32"},
        {"get_indicator_history", {{"Hours", 1}},
         "invalid args `hours` for command `get_indicator_history`: command get_indicator_history missing required key hours"},
        {"get_indicator_history", {{"hours", 1}, {"coin", 5}},
         "invalid args `coin` for command `get_indicator_history`: invalid type: integer `5`, expected a string"},
        {"set_signal_only", {{"enabled", 1}},
         "invalid args `enabled` for command `set_signal_only`: invalid type: integer `1`, expected a boolean"},
        {"set_network", {{"network", 1}},
         "invalid args `network` for command `set_network`: invalid type: integer `1`, expected a string"},
        {"update_config", Json::object(),
         "invalid args `config` for command `update_config`: command update_config missing required key config"},
        {"get_candle_history", {{"coin", "BTC"}, {"interval", "1h"}, {"lookbackHours", -1}},
         "invalid args `lookbackHours` for command `get_candle_history`: invalid value: integer `-1`, expected u32"},
        {"get_candle_history", {{"coin", "BTC"}, {"interval", "1h"}},
         "invalid args `lookbackHours` for command `get_candle_history`: command get_candle_history missing required "
         "key lookbackHours"},
        {"save_master_address", {{"address", nullptr}},
         "invalid args `address` for command `save_master_address`: invalid type: null, expected a string"},
        {"check_balance", {{"wallet_address", "0x00"}},
         "invalid args `walletAddress` for command `check_balance`: command check_balance missing required key "
         "walletAddress"},
    };
    // The rows share one fixture, so the check on `starts` after the loop covers the three
    // start_bot rows together.
    for (const Case& c : cases) {
        const Answer answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
        EXPECT_EQ(answer.text, c.error) << c.command << " " << c.args;
    }
    EXPECT_TRUE(starts.empty());  // no rejected call reached the engine start-up
}

TEST_F(CommandTable, AcceptedArgumentShapes) {
    // An integer leverage is a number; the start-up receives it as 40.0.
    EXPECT_EQ(call("start_bot", {{"coin", "BTC"}, {"maxLeverage", 40}}).text,
              "failed to start engine: no engine in this test");
    // Stops the test here if the start-up was not reached, since the next lines index the first
    // entry.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].first, "BTC");
    EXPECT_EQ(starts[0].second, 40.0);

    // A negative limit reaches the store, whose answer decides.
    EXPECT_FALSE(call("get_trade_log", {{"limit", -1}}).text.starts_with("invalid args"));
    // Zero is a valid limit and gives an empty list, not an error.
    EXPECT_EQ(call("get_trade_log", {{"limit", 0}}).text, "[]");

    // Extra members are ignored.
    const Answer status = call("get_status", {{"coin", "ETH"}});
    ASSERT_TRUE(status.ok);
    // The reply shows an empty coin, so the "ETH" sent along was not taken up.
    EXPECT_EQ(status.text, R"({"running":false,"signal_only":false,"coin":"","uptime_secs":0})");

    // The config key has to be present, but its value may have any of these shapes: null, an
    // object or a bare number. In all three cases get_config still answers an empty object
    // afterwards.
    for (const Json& value : {Json(nullptr), Json{{"a", 1}}, Json(3)}) {
        const Answer updated = call("update_config", {{"config", value}});
        EXPECT_TRUE(updated.ok);
        EXPECT_EQ(updated.text, "null");
    }
    EXPECT_EQ(call("get_config").text, "{}");
}

TEST_F(CommandTable, SetNetworkRunsInlineAndLowerCases) {
    struct Case {
        const char* name;
        bool ok;
        const char* error;
        // Expected network once the row has run, whether or not the name was accepted.
        bool testnet_after;
    };
    // The order of the rows matters, because a refused name must leave the network set by the row
    // before it: "test" keeps testnet from row one, and "MAINNET " keeps mainnet from row three.
    // The error quotes the name lower-cased but not trimmed. The last row ends on mainnet, as this
    // fixture does not reset the network for later tests.
    const Case cases[] = {
        {"Testnet", true, "", true},
        {"test", false, "unknown network: test", true},
        {"MAINNET", true, "", false},
        {"MAINNET ", false, "unknown network: mainnet ", false},
        {"TESTNET", true, "", true},
        {"mainnet", true, "", false},
    };
    for (const Case& c : cases) {
        bool answered_inline = false;
        const Answer answer = call("set_network", {{"network", c.name}}, &answered_inline);
        // The fixture polls the future with a zero wait right after invoke returns, so true means
        // the answer was already there and the caller needs no further wait for the switch.
        EXPECT_TRUE(answered_inline) << c.name;
        EXPECT_EQ(answer.ok, c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(answer.text, c.error);
        } else {
            EXPECT_EQ(answer.text, "null");
        }
        // Asks the network setting itself, since a reply of "null" alone would not prove that the
        // switch took place.
        EXPECT_EQ(tarnwell::is_testnet(), c.testnet_after) << c.name;
    }
}

TEST_F(CommandTable, ALongNetworkNameIsCutInTheErrorReply) {
    // The letters are single bytes and already lower case, so the kept part is exactly 256 of
    // them, and the marker names the full 1 << 20 = 1048576 bytes.
    const Answer answer = call("set_network", {{"network", std::string(1 << 20, 'x')}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "unknown network: " + std::string(256, 'x') + "\u2026(cut from 1048576 bytes)");
}


}  // namespace
