/*
 * Checks the trade statistics of the store against fixed lists of profits. Each case gets a new
 * database file, inserts its trades, then compares both the numbers and their exact JSON text. A
 * second test prepares an unsuitable table first and expects an error in place of partial figures.
 */
#include "app/db/database.hpp"
#include "tests/db/store_files.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwell::db {
namespace {

struct StatsCase {
    const char* name;
    std::vector<double> pnls;
    TradeStats expected;
    const char* json;
};

const double inf = std::numeric_limits<double>::infinity();

// In the mixed case 6, 0, -2 there is one win in three trades; the zero joins the losses, so their
// average is (0 - 2) / 2 = -1, and the profit factor is 6 / 2 = 3. With winners only the factor is
// infinite, which JSON cannot hold, so the text has null; with no profit at all it is 0.
const StatsCase cases[] = {
    {"no trades", {}, {0, 0, 0, 0, 0, 0},
     R"({"win_rate":0.0,"avg_win":0.0,"avg_loss":0.0,"profit_factor":0.0,"total_pnl":0.0,"trade_count":0})"},
    {"one win one loss", {10.0, -5.0}, {0.5, 10.0, -5.0, 2.0, 5.0, 2},
     R"({"win_rate":0.5,"avg_win":10.0,"avg_loss":-5.0,"profit_factor":2.0,"total_pnl":5.0,"trade_count":2})"},
    {"only winners", {1.5, 2.5}, {1.0, 2.0, 0.0, inf, 4.0, 2},
     R"({"win_rate":1.0,"avg_win":2.0,"avg_loss":0.0,"profit_factor":null,"total_pnl":4.0,"trade_count":2})"},
    {"all zero", {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0, 0.0, 3},
     R"({"win_rate":0.0,"avg_win":0.0,"avg_loss":0.0,"profit_factor":0.0,"total_pnl":0.0,"trade_count":3})"},
    {"zero counts as a loss", {6.0, 0.0, -2.0}, {1.0 / 3.0, 6.0, -1.0, 3.0, 4.0, 3},
     R"({"win_rate":0.3333333333333333,"avg_win":6.0,"avg_loss":-1.0,"profit_factor":3.0,"total_pnl":4.0,"trade_count":3})"},
    {"only losses", {-1.0, -3.0}, {0.0, 0.0, -2.0, 0.0, -4.0, 2},
     R"({"win_rate":0.0,"avg_win":0.0,"avg_loss":-2.0,"profit_factor":0.0,"total_pnl":-4.0,"trade_count":2})"},
};

TEST(TradeStatistics, TableOfCases) {
    for (const StatsCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchDir dir;
        auto store = Database::open(dir.file("tarnwell.db"));
        ASSERT_TRUE(store);
        std::int64_t exit_time = 1;
        for (double pnl : c.pnls) {
            ASSERT_TRUE((*store)->insert_trade({0, exit_time++, brackwater::Direction::Short, 1.0, 1.0, 1.0, 1.0,
                                                pnl, 0.0, "StopLoss", std::nullopt, std::nullopt, "BTC"}));
        }
        auto stats = (*store)->stats();
        ASSERT_TRUE(stats) << stats.message();
        // One third is not exact in binary, so the rate is compared with a tolerance; the other
        // figures come out exact.
        EXPECT_DOUBLE_EQ(stats->win_rate, c.expected.win_rate);
        EXPECT_EQ(stats->avg_win, c.expected.avg_win);
        EXPECT_EQ(stats->avg_loss, c.expected.avg_loss);
        EXPECT_EQ(stats->profit_factor, c.expected.profit_factor);
        EXPECT_EQ(stats->total_pnl, c.expected.total_pnl);
        EXPECT_EQ(stats->trade_count, c.expected.trade_count);
        EXPECT_EQ(to_json(*stats), c.json);
    }
}

TEST(TradeStatistics, AFailingAggregateFailsTheWholeAnswer) {
    testing::ScratchDir dir;
    const std::string path = dir.file("tarnwell.db");
    // pnl as text: the count works, the sums cannot be read as floats.
    testing::execute_on_file(path, {"CREATE TABLE trades (pnl VARCHAR)", "INSERT INTO trades VALUES ('1')"});
    auto store = Database::open(path);
    // The store has to accept the ready-made table, so that the failure comes from the statistics
    // and not from opening.
    ASSERT_TRUE(store);
    EXPECT_FALSE((*store)->stats());
}

}  // namespace
}  // namespace tarnwell::db
