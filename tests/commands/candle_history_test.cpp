/*
 * Runs get_candle_history through the command table against two fake exchange servers, one for
 * each network, and checks the answer text as well as the HTTP requests the fakes recorded. A test
 * scripts a reply on a fake, dispatches the command and then reads the recorded requests back. The
 * chosen network lives outside the fixture and outlasts a test, so set-up and tear-down both put
 * it back to Mainnet. The last test needs no server and checks only the arithmetic of the start
 * time.
 */
#include "app/commands/dashboard/candle_history.hpp"
#include "app/network/network.hpp"
#include "tests/commands/command_fixture.hpp"
#include "tests/support/fake_exchange.hpp"

#include <gtest/gtest.h>

using namespace command_tests;

namespace {

// Prices and volume are strings, times are numbers. The close time is the last millisecond of the
// minute: a candle opening at 1'000 closes at 60'999, and the next one opens at 61'000. High and
// low are fixed, so only the arguments vary between rows.
Json exchange_candle(std::uint64_t open_time, const char* open, const char* close, const char* volume) {
    return {{"t", open_time}, {"T", open_time + 59'999}, {"s", "BTC"}, {"i", "1m"}, {"o", open},
            {"c", close},     {"h", "101.5"},           {"l", "99.25"}, {"v", volume}, {"n", 12}};
}

class CandleHistory : public CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        // The peers must be filled in before register_table, because the context is moved into the
        // table there.
        tarnwell::commands::CommandContext context;
        context.peers.exchange_mainnet = {mainnet.http_base(), mainnet.ws_url(), mainnet.trust()};
        context.peers.exchange_testnet = {testnet.http_base(), testnet.ws_url(), testnet.trust()};
        register_table(std::move(context));
        tarnwell::set_network_config(tarnwell::Network::Mainnet);
    }
    void TearDown() override {
        tarnwell::set_network_config(tarnwell::Network::Mainnet);
        CommandFixture::TearDown();
    }

    Answer candles(const std::string& interval, std::uint32_t hours = 24, const std::string& coin = "BTC") {
        return call("get_candle_history", {{"coin", coin}, {"interval", interval}, {"lookbackHours", hours}});
    }

    test_support::FakeExchange mainnet;
    test_support::FakeExchange testnet;
};

TEST_F(CandleHistory, IntervalsAreCheckedBeforeAnyRequest) {
    // Spelling decides, not duration: "60m" is refused although "1h" is accepted, and "1D" is
    // refused although "1d" is accepted.
    for (const char* bad : {"2m", "1H", "1D", "", "1m ", "60m"}) {
        const Answer answer = candles(bad);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, std::string("invalid interval '") + bad + "': Invalid candle interval: " + bad);
    }
    // 1 << 20 is 1048576 bytes; both quotations of the interval keep the first 256 and then name
    // the full size.
    const Answer long_interval = candles(std::string(1 << 20, 'm'));
    const std::string cut = std::string(256, 'm') + "\u2026(cut from 1048576 bytes)";
    EXPECT_EQ(long_interval.text, "invalid interval '" + cut + "': Invalid candle interval: " + cut);
    // This has to come before the accepted intervals, which add to the same request log.
    EXPECT_TRUE(mainnet.server().requests().empty());

    mainnet.set_info("candleSnapshot", Json::array());
    for (const char* good : {"1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h", "8h", "12h", "1d", "3d", "1w", "1M"}) {
        const Answer answer = candles(good);
        EXPECT_TRUE(answer.ok) << good << ": " << answer.text;
    }
    const auto requests = mainnet.server().requests();
    ASSERT_EQ(requests.size(), 14u);
    EXPECT_EQ(Json::parse(requests.back().body)["req"]["interval"], "1M");
}

TEST_F(CandleHistory, RequestAndAnswer) {
    // -1e999 and 1e400 lie outside the range of a double; the answer carries 0.0 in their place
    // and keeps the row.
    mainnet.set_info("candleSnapshot", Json::array({exchange_candle(1'000, "100.0", "101.0", "2.5"),
                                                    exchange_candle(61'000, "101.0", "-1e999", "0.1"),
                                                    exchange_candle(121'000, "1e400", "102.0", "1")}));
    const Answer answer = candles("1h", 24, "xyz:ABC");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text,
              R"([{"time":1000,"open":100.0,"high":101.5,"low":99.25,"close":101.0,"volume":2.5},)"
              R"({"time":61000,"open":101.0,"high":101.5,"low":99.25,"close":0.0,"volume":0.1},)"
              R"({"time":121000,"open":0.0,"high":101.5,"low":99.25,"close":102.0,"volume":1.0}])");

    const auto requests = mainnet.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/info");
    const auto body = nlohmann::ordered_json::parse(requests[0].body);
    EXPECT_EQ(body["type"], "candleSnapshot");
    EXPECT_EQ(body["req"]["coin"], "xyz:ABC");
    EXPECT_EQ(body["req"]["interval"], "1h");
    // Only the span is compared, not the absolute times: 24 hours of 3'600'000 ms make 86'400'000.
    EXPECT_EQ(body["req"]["endTime"].get<std::uint64_t>() - body["req"]["startTime"].get<std::uint64_t>(),
              86'400'000u);

    EXPECT_TRUE(candles("5m", 0).ok);
    const auto zero = Json::parse(mainnet.server().requests().back().body);
    EXPECT_EQ(zero["req"]["startTime"], zero["req"]["endTime"]);
}

TEST_F(CandleHistory, FailuresCarryTheClientText) {
    mainnet.set_info_reply("candleSnapshot", {500, "overloaded"});
    Answer answer = candles("1m");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "failed to fetch candles: HTTP 500 body=overloaded");

    mainnet.set_info("candleSnapshot", Json{{"not", "a list"}});
    answer = candles("1m");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("failed to fetch candles: ")) << answer.text;

    mainnet.server().set_refuse_connections(true);
    answer = candles("1m");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("failed to fetch candles: ")) << answer.text;
}

TEST_F(CandleHistory, FollowsTheNetworkOfEachCall) {
    mainnet.set_info("candleSnapshot", Json::array({exchange_candle(1'000, "1", "1", "1")}));
    testnet.set_info("candleSnapshot", Json::array({exchange_candle(2'000, "2", "2", "2")}));
    // The two fakes differ in open time, so the first row tells which server answered.
    EXPECT_EQ(candles("1m").json()[0]["time"], 1'000);
    EXPECT_EQ(call("set_network", {{"network", "testnet"}}).text, "null");
    EXPECT_EQ(candles("1m").json()[0]["time"], 2'000);
    EXPECT_EQ(mainnet.server().requests().size(), 1u);
    EXPECT_EQ(testnet.server().requests().size(), 1u);
}

TEST(CandleSpan, NeverBeforeTheEpoch) {
    EXPECT_EQ(tarnwell::commands::candle_span_start(100'000'000, 1), 96'400'000u);
    // About 4.3 billion hours reach far beyond 100 ms after the epoch, so the result stops at 0
    // where an unsigned subtraction would wrap.
    EXPECT_EQ(tarnwell::commands::candle_span_start(100, 4'294'967'295u), 0u);
}

}  // namespace
