/*
 * Checks the commands that read stored history, statistics and mid prices, using a real database
 * in a temporary folder. Rows are written straight through the store held in the shared state,
 * then read back through the commands, so the order, key names and time windows of the answers are
 * tested together. Look-back windows are measured from the current time, which is why test rows
 * are stamped relative to the clock. The mid prices are the exception: they come from a publisher
 * channel and not from the store.
 */
#include "app/commands/dashboard/history.hpp"
#include "platform/duckdb/duckdb.hpp"
#include "tests/commands/command_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace command_tests;

namespace {

class History : public CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        register_table();
    }

    // Only exit time and profit vary. The prices always describe a rise on a long trade, even when
    // pnl is negative, so statistics that follow the sign of pnl cannot have been worked out from
    // the prices.
    void add_trade(std::int64_t exit_time, double pnl) {
        brackwater::ClosedTrade trade;
        trade.entry_time = exit_time - 1'000'000;
        trade.exit_time = exit_time;
        trade.direction = brackwater::Direction::Long;
        trade.entry_price = 100.0;
        trade.exit_price = 101.0;
        trade.pnl = pnl;
        trade.exit_reason = "TakeProfit";
        trade.coin = "BTC";
        ASSERT_TRUE(state->store->insert_trade(trade));
    }

    // Writes the same snapshot as heartbeat, signal and indicator row, so one call prepares data
    // for all the history commands that take a look-back or a limit on snapshots.
    void add_rows(std::uint64_t timestamp, double equity) {
        brackwater::EngineSnapshot s;
        s.timestamp = timestamp;
        s.equity = equity;
        ASSERT_TRUE(state->store->insert_heartbeat(s, "BTC"));
        ASSERT_TRUE(state->store->insert_signal(s, "BTC"));
        ASSERT_TRUE(state->store->insert_indicators(s, "BTC"));
    }
};

TEST_F(History, EmptyStore) {
    for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
             {"get_trade_log", {{"limit", 200}}},
             {"get_recent_signals", {{"limit", 200}}},
             {"get_equity_curve", {{"days", 30}}},
             {"get_heartbeat_history", {{"hours", 24}}},
             {"get_indicator_history", {{"hours", 24}}},
         }) {
        const Answer answer = call(command, args);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
        EXPECT_EQ(answer.text, "[]") << command;
    }
    // With no trades the averages and ratios are 0.0; the profit factor is a number here, unlike
    // in the case of wins without a loss.
    EXPECT_EQ(call("get_stats").text,
              R"({"win_rate":0.0,"avg_win":0.0,"avg_loss":0.0,"profit_factor":0.0,"total_pnl":0.0,"trade_count":0})");
    EXPECT_EQ(call("get_mid_prices").text, "{}");
}

TEST_F(History, TradeLogAndStatistics) {
    add_trade(2'000'000, 10.0);
    add_trade(3'000'000, -5.0);
    // The ordered form is needed to see which key comes first; plain Json sorts its keys.
    const auto log = call("get_trade_log", {{"limit", 200}}).ordered();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["exit_time"], 3'000'000);  // newest exit first
    EXPECT_EQ(log[0].begin().key(), "entry_time");
    EXPECT_EQ(call("get_trade_log", {{"limit", 1}}).json().size(), 1u);

    const auto stats = call("get_stats").ordered();
    // One win in two trades gives 0.5, 10 won against 5 lost gives a profit factor of 2.0, and 10
    // - 5 leaves a total of 5.0.
    EXPECT_EQ(stats.dump(),
              R"({"win_rate":0.5,"avg_win":10.0,"avg_loss":-5.0,"profit_factor":2.0,"total_pnl":5.0,"trade_count":2})");
}

TEST_F(History, ProfitFactorWithoutLossIsNull) {
    add_trade(2'000'000, 4.0);
    const auto stats = call("get_stats").json();
    // A gain of 4 over a loss of 0 has no finite ratio, so the answer is null and not 0.0.
    EXPECT_TRUE(stats["profit_factor"].is_null());
    EXPECT_EQ(stats["avg_loss"], 0.0);
}

TEST_F(History, TimeKeysAndLookBacks) {
    // Read once, so the rows share one reference point. The commands run a little later, and the
    // rows therefore lie an hour or more from the window edges tested below, apart from the
    // far-off epoch row.
    const std::int64_t now = tarnwell::commands::wall_clock_us();
    add_rows(1, 1.0);                                              // the first microsecond of the epoch
    add_rows(static_cast<std::uint64_t>(now - 2 * 3'600'000'000LL), 2.0);  // two hours ago
    add_rows(static_cast<std::uint64_t>(now + 3'600'000'000LL), 3.0);      // stamped in the future

    const auto signals = call("get_recent_signals", {{"limit", 10}}).ordered();
    // This command is bounded by a count, not by time, so even the row from the epoch is included.
    ASSERT_EQ(signals.size(), 3u);
    EXPECT_EQ(signals[0].begin().key(), "timestamp");

    const auto curve = call("get_equity_curve", {{"days", 1}}).ordered();
    // One day back leaves out the epoch row but keeps the one stamped in the future: the window
    // has a start and no end.
    ASSERT_EQ(curve.size(), 2u);  // oldest first, from one day back
    EXPECT_EQ(curve[0].dump(), R"({"ts":)" + std::to_string(now - 2 * 3'600'000'000LL) + R"(,"equity":2.0})");

    // The row from two hours ago falls outside one hour, which leaves the future row; with three
    // hours both are found.
    EXPECT_EQ(call("get_heartbeat_history", {{"hours", 1}}).json().size(), 1u);
    EXPECT_EQ(call("get_indicator_history", {{"hours", 3}}).json().size(), 2u);
    EXPECT_EQ(call("get_indicator_history", {{"hours", 0}}).json().size(), 1u);  // only the future row
    EXPECT_EQ(call("get_heartbeat_history", {{"hours", 3}}).ordered()[0].begin().key(), "ts");

    // Look-backs reaching before the epoch, or past the signed 64-bit range, take every row.
    EXPECT_EQ(call("get_equity_curve", {{"days", 30'000}}).json().size(), 3u);
    // That many days is about 3.7e20 microseconds, beyond the signed 64-bit limit of about 9.2e18;
    // the start must not wrap round to a later time and lose rows.
    EXPECT_EQ(call("get_equity_curve", {{"days", 4'294'967'295LL}}).json().size(), 3u);
    EXPECT_EQ(call("get_heartbeat_history", {{"hours", 4'294'967'295LL}}).json().size(), 3u);
}

// The chart sends its coin and draws only that market's rows; without a coin every market's
// rows are answered.
TEST_F(History, IndicatorHistoryOfTheChartsCoin) {
    const std::int64_t now = tarnwell::commands::wall_clock_us();
    for (const auto& [coin, rsi] : std::vector<std::pair<const char*, double>>{{"ETH", 11.0}, {"BTC", 22.0}, {"ETH", 33.0}}) {
        brackwater::EngineSnapshot s;
        // The rsi value also sets the age: 11 is stamped 49 seconds ago and 33 is stamped 27
        // seconds ago. Rising rsi therefore means rising time, and all three rows lie well within
        // the hour asked for.
        s.timestamp = static_cast<std::uint64_t>(now - 60'000'000 + static_cast<std::int64_t>(rsi) * 1'000'000);
        s.rsi14_1m = rsi;
        ASSERT_TRUE(state->store->insert_indicators(s, coin));
    }
    // The rsi values are distinct, so the list shows which rows came back and in what order.
    const auto rsi_of = [](const Json& rows) {
        std::vector<double> values;
        for (const auto& row : rows) values.push_back(row["rsi14_1m"].get<double>());
        return values;
    };
    EXPECT_EQ(rsi_of(call("get_indicator_history", {{"hours", 1}, {"coin", "ETH"}}).json()), (std::vector<double>{11.0, 33.0}));
    EXPECT_EQ(rsi_of(call("get_indicator_history", {{"hours", 1}, {"coin", "BTC"}}).json()), (std::vector<double>{22.0}));
    EXPECT_EQ(call("get_indicator_history", {{"hours", 1}, {"coin", "SOL"}}).text, "[]");
    EXPECT_EQ(rsi_of(call("get_indicator_history", {{"hours", 1}}).json()), (std::vector<double>{11.0, 22.0, 33.0}));
    // A null coin means the same as no coin, whereas a null limit is refused as an argument error.
    EXPECT_EQ(rsi_of(call("get_indicator_history", {{"hours", 1}, {"coin", nullptr}}).json()),
              (std::vector<double>{11.0, 22.0, 33.0}));
}

TEST_F(History, StoreFailuresAreQueryErrors) {
    // Tables of another layout are used as they are, so the history statements fail on them.
    const std::string path = (dir_.path() / "other.db").string();
    {
        // The inner scope closes this connection and database before the store opens the same
        // file.
        auto database = platform::duckdb::Database::open(path);
        ASSERT_TRUE(database);
        auto connection = platform::duckdb::Connection::connect(*database);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->execute("CREATE TABLE trades (x INTEGER); CREATE TABLE heartbeat (y INTEGER);"));
    }
    auto other = tarnwell::db::Database::open(path);
    ASSERT_TRUE(other) << other.message();
    // The commands were registered with this same shared state, so replacing its store redirects
    // them without registering again.
    state->store = *other;
    for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
             {"get_trade_log", {{"limit", 5}}}, {"get_equity_curve", {{"days", 1}}}}) {
        const Answer answer = call(command, args);
        EXPECT_FALSE(answer.ok) << command;
        EXPECT_TRUE(answer.text.starts_with("query error: ")) << command << ": " << answer.text;
        // Some detail must follow the prefix; its wording is left open.
        EXPECT_GT(answer.text.size(), std::string("query error: ").size()) << command;
    }
}

TEST_F(History, MidPricesFollowTheChannel) {
    EXPECT_EQ(call("get_mid_prices").text, "{}");
    mid_price_publisher->publish({{"BTC", 97000.5}, {"ETH", 3412.25}});
    EXPECT_EQ(call("get_mid_prices").json(), (Json{{"BTC", 97000.5}, {"ETH", 3412.25}}));
    // A publication replaces the whole set and is not merged into the last one, so BTC is gone
    // afterwards.
    mid_price_publisher->publish({{"ETH", 3400.0}});
    EXPECT_EQ(call("get_mid_prices").json(), (Json{{"ETH", 3400.0}}));
}

}  // namespace
