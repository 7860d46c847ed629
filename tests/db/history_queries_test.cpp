/*
 * Checks the history reads of the database, which answer with finished JSON text. Small cases
 * write rows through the insert methods of a Database on a scratch file; large ones fill the file
 * with SQL while no Database of the test is open, then open it again. The answers are compared as
 * raw text where spelling matters and as parsed JSON elsewhere. One suite builds several hundred
 * thousand indicator rows once and shares them among its tests, which only read, to check how long
 * windows are thinned to 2000 rows.
 */
#include "app/db/database.hpp"
#include "tests/db/store_files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

namespace tarnwell::db {
namespace {

using nlohmann::ordered_json;
using testing::ScratchDir;

// Gives the names in the order of the text, which works because ordered_json keeps it.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// Reports a failed read and goes on with an empty array, so the caller's size check fails instead
// of an error being dereferenced. EXPECT is used because ASSERT needs a function that returns
// void.
ordered_json parsed(const platform::Result<JsonText>& text) {
    EXPECT_TRUE(text) << (text ? "" : text.message());
    if (!text) return ordered_json::array();
    return ordered_json::parse(text->view());
}

// The price follows the equity, so rows of different equity also differ in price: equity 0.2 gives
// 100.2.
brackwater::EngineSnapshot snapshot_at(std::uint64_t ts, double equity) {
    brackwater::EngineSnapshot s;
    s.timestamp = ts;
    s.equity = equity;
    s.price = 100.0 + equity;
    return s;
}

// The entry lies 50 before the exit: exit time 300 gives entry time 250, and exit time 2 gives
// -48.
brackwater::ClosedTrade trade(std::int64_t exit_time, double pnl) {
    return {exit_time - 50, exit_time, brackwater::Direction::Long, 100.0, 101.0, 0.5, 50.0, pnl, 0.05,
            "StopLoss", brackwater::SetupPattern::SweepReversal, brackwater::Confidence::Medium, "BTC"};
}

class HistoryQueries : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Database::open(dir_.file("tarnwell.db"));
        ASSERT_TRUE(opened) << opened.message();
        store_ = std::move(*opened);
    }
    // Members are destroyed in reverse order, so store_ is released before the directory it lies
    // in. Keep dir_ declared first.
    ScratchDir dir_;
    std::shared_ptr<Database> store_;
};

TEST_F(HistoryQueries, EmptyStoreAnswersEmptyLists) {
    // No rows is an empty array, neither null nor an error.
    EXPECT_EQ(store_->trade_log(200)->view(), "[]");
    EXPECT_EQ(store_->recent_signals(50)->view(), "[]");
    EXPECT_EQ(store_->equity_curve(0)->view(), "[]");
    EXPECT_EQ(store_->heartbeat_history(0)->view(), "[]");
    EXPECT_EQ(store_->indicator_history(0, std::nullopt)->view(), "[]");
}

TEST_F(HistoryQueries, TradeLogIsNewestExitFirstWithinTheLimit) {
    for (std::int64_t exit_time : {200, 100, 300}) ASSERT_TRUE(store_->insert_trade(trade(exit_time, 1.0)));
    brackwater::ClosedTrade odd = trade(250, -2.5);
    odd.setup_pattern.reset();
    odd.confidence.reset();
    odd.exit_reason = "quote \" backslash \\ newline \n tab \t bell \x07";
    ASSERT_TRUE(store_->insert_trade(odd));

    // Exit times 100, 200, 250 and 300 are stored, so a limit of 3 leaves out the oldest, 100.
    const ordered_json log = parsed(store_->trade_log(3));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["exit_time"], 300);
    EXPECT_EQ(log[1]["exit_time"], 250);
    EXPECT_EQ(log[2]["exit_time"], 200);
    EXPECT_EQ(keys_of(log[0]), (std::vector<std::string>{"entry_time", "exit_time", "direction", "entry_price",
                                                         "exit_price", "size_btc", "notional", "pnl", "fees",
                                                         "exit_reason", "setup_pattern", "confidence", "coin"}));
    EXPECT_EQ(log[0], ordered_json::parse(R"({"entry_time":250,"exit_time":300,"direction":"long",
        "entry_price":100.0,"exit_price":101.0,"size_btc":0.5,"notional":50.0,"pnl":1.0,"fees":0.05,
        "exit_reason":"StopLoss","setup_pattern":"sweep_reversal","confidence":"medium","coin":"BTC"})"));
    EXPECT_TRUE(log[1]["setup_pattern"].is_null());
    EXPECT_TRUE(log[1]["confidence"].is_null());
    EXPECT_EQ(log[1]["exit_reason"], odd.exit_reason);

    // A limit of 0 is taken literally and does not mean unlimited.
    EXPECT_EQ(store_->trade_log(0)->view(), "[]");
    EXPECT_EQ(parsed(store_->trade_log(200)).size(), 4u);
}

// A read planned while the table was empty must not shape how later rows come back: the page
// asks for the trade log and the statistics long before the first trade closes.
TEST_F(HistoryQueries, ReadsPlannedBeforeTheFirstRowsStillReturnThemWhole) {
    // Both reads run on the empty table through the same Database that later gets the rows, so a
    // plan kept from here would be used again below.
    EXPECT_EQ(store_->trade_log(200)->view(), "[]");
    EXPECT_EQ(store_->stats()->trade_count, 0);
    brackwater::ClosedTrade closed = trade(1'797'472'813'742'000, 303.78);
    closed.exit_reason = "TakeProfit { favorable_bps: 320.31624464636366 }";
    ASSERT_TRUE(store_->insert_trade(closed));
    // The second row has a tiny timestamp and a short text next to the long ones above, so values
    // cut or sized by the wrong row would show.
    brackwater::ClosedTrade early = trade(2, -1.5);
    early.exit_reason = "StopLoss";
    ASSERT_TRUE(store_->insert_trade(early));

    const ordered_json log = parsed(store_->trade_log(200));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["entry_time"], closed.entry_time);
    EXPECT_EQ(log[0]["exit_time"], closed.exit_time);
    EXPECT_EQ(log[0]["exit_reason"], closed.exit_reason);
    EXPECT_EQ(log[1]["entry_time"], early.entry_time);
    EXPECT_EQ(log[1]["exit_time"], 2);
    EXPECT_EQ(log[1]["exit_reason"], "StopLoss");
    const auto stats = store_->stats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->trade_count, 2);
    // 303.78 - 1.5 is not exact in binary, hence the comparison with a tolerance.
    EXPECT_DOUBLE_EQ(stats->total_pnl, 303.78 - 1.5);
}

TEST_F(HistoryQueries, RecentSignalsAreNewestFirstWithTheirTexts) {
    for (std::uint64_t ts : {1, 3, 2}) {
        brackwater::EngineSnapshot s = snapshot_at(ts, 0.0);
        s.signal.direction = brackwater::Direction::Long;
        // The amplifiers repeat the timestamp, so a row whose values came from another row would
        // be noticed.
        s.signal.setup = brackwater::Setup{"", brackwater::Direction::Long, brackwater::Confidence::Medium,
                                           brackwater::SetupPattern::SmartMoneyDivergence, static_cast<std::uint8_t>(ts)};
        s.signal.trend_filter = brackwater::TrendFilter::StructuralUp;
        ASSERT_TRUE(store_->insert_signal(s, "BTC"));
    }
    const ordered_json signals = parsed(store_->recent_signals(2));
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_EQ(signals[0]["timestamp"], 3);
    EXPECT_EQ(signals[1]["timestamp"], 2);
    // States that were not set above appear with the words for their defaults, such as balanced,
    // neutral and inactive.
    EXPECT_EQ(signals[0], ordered_json::parse(R"({"timestamp":3,"direction":"long",
        "pattern":"smart_money_divergence","confidence":"medium","amplifiers":3,"flow_state":"balanced",
        "book_state":"balanced","smart_money_state":"neutral","cdm_state":"neutral","rsi_state":"neutral",
        "amro_state":"neutral","vpin_state":"neutral","sweep_state":"inactive","trend_filter":"structural_up"})"));
    EXPECT_EQ(keys_of(signals[0]).front(), "timestamp");
    EXPECT_EQ(keys_of(signals[0]).back(), "trend_filter");
}

TEST_F(HistoryQueries, EquityCurveAndHeartbeatsFromTheBoundOldestFirst) {
    // Stored out of order. The equity comes from the last three digits of the time: ...300 gives
    // 0.3 and ...200 gives 0.2.
    for (std::uint64_t ts : {1'700'000'000'000'300, 1'700'000'000'000'100, 1'700'000'000'000'200}) {
        ASSERT_TRUE(store_->insert_heartbeat(snapshot_at(ts, static_cast<double>(ts % 1000) / 1000.0), "BTC"));
    }
    // The bound is inclusive: the row at exactly ...200 is answered, the one at ...100 is not.
    const auto raw = store_->equity_curve(1'700'000'000'000'200);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->view(), R"([{"ts":1700000000000200,"equity":0.2},{"ts":1700000000000300,"equity":0.3}])");
    // One past the newest row leaves nothing.
    EXPECT_EQ(store_->equity_curve(1'700'000'000'000'301)->view(), "[]");
    // The smallest int64 serves as "from the beginning" and must not overflow in the query.
    EXPECT_EQ(parsed(store_->equity_curve(std::numeric_limits<std::int64_t>::min())).size(), 3u);

    const ordered_json beats = parsed(store_->heartbeat_history(1'700'000'000'000'101));
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_EQ(beats[0], ordered_json::parse(R"({"ts":1700000000000200,"price":100.2,"equity":0.2,
        "position_state":"no_position","direction":"flat","favorable_bps":0.0,"signal_direction":"flat",
        "setup":"none","vol_regime":"low","spread_bps":0.0})"));
    EXPECT_EQ(keys_of(beats[0]), (std::vector<std::string>{"ts", "price", "equity", "position_state", "direction",
                                                           "favorable_bps", "signal_direction", "setup",
                                                           "vol_regime", "spread_bps"}));
    EXPECT_EQ(beats[1]["ts"], 1'700'000'000'000'300);
}

TEST_F(HistoryQueries, IndicatorHistoryCoversEveryCoinAndWritesNonFiniteAsNull) {
    brackwater::EngineSnapshot first = snapshot_at(10, 0.0);
    // JSON has no NaN or infinity, so the three values are expected as null in the answer.
    first.rsi14_1m = std::numeric_limits<double>::quiet_NaN();
    first.rsi14_5m = std::numeric_limits<double>::infinity();
    first.rsi14_15m = -std::numeric_limits<double>::infinity();
    first.amro.amro_value = 1e-7;
    // Negative zero and 1e-7 above check the number format: the sign must survive, and the small
    // value keeps its exponent.
    first.funding.funding_zscore = -0.0;
    ASSERT_TRUE(store_->insert_indicators(first, "BTC"));
    ASSERT_TRUE(store_->insert_indicators(snapshot_at(20, 0.0), "ETH"));
    // Time 5 lies before the bound of 10 used below, so this row must be missing from the answer.
    ASSERT_TRUE(store_->insert_indicators(snapshot_at(5, 0.0), "BTC"));

    const auto raw = store_->indicator_history(10, std::nullopt);
    ASSERT_TRUE(raw);
    // Cuts out the first row up to its closing brace. It is compared as text because parsed
    // numbers would no longer show how they were written.
    EXPECT_EQ(raw->view().substr(0, raw->view().find('}') + 1),
              R"([{"ts":10,"rsi14_1m":null,"rsi14_5m":null,"rsi14_15m":null,"rsi14_30m":50.0,)"
              R"("amro_value":1e-7,"cdm_normalized":0.0,"cdm_momentum":0.0,"vpin_rolling":0.0,)"
              R"("obi_weighted_imbalance":0.0,"wfi_smart_flow":0.0,"flow_imb_1m":0.5,"spread_bps":0.0,)"
              R"("funding_zscore":-0.0})");
    const ordered_json rows = ordered_json::parse(raw->view());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["ts"], 20);
}

// Long histories are written chunk by chunk on several threads: the answer must still be one
// array in the database's order.
TEST(LongHistory, ManyChunksComeBackWholeAndInOrder) {
    ScratchDir dir;
    const std::string path = dir.file("tarnwell.db");
    constexpr std::int64_t rows = 150'000;  // about 74 chunks: more than one batch
    {
        // Opening creates the tables. The block then closes the database before the SQL below
        // opens the same file.
        auto store = Database::open(path);
        ASSERT_TRUE(store);
    }
    // Rows go in newest first: i = 0 gets the latest time, 1000 + 149999 * 7. An answer in
    // insertion order would therefore be exactly reversed.
    testing::execute_on_file(path, {"INSERT INTO heartbeat SELECT 1000 + (149999 - i) * 7, 'BTC', 1.0, 'open', 'long', "
                                    "0.0, 0.0, i * 0.25, 'flat', 'none', 'low', 0.0, 0, true FROM range(150000) r(i)"});
    auto store = Database::open(path);
    ASSERT_TRUE(store);
    const ordered_json curve = parsed((*store)->equity_curve(0));
    ASSERT_EQ(curve.size(), static_cast<std::size_t>(rows));
    // At k = 0, i is 149999, so the time is 1000 and the equity 37499.75. Quarters are exact in
    // binary, so equality holds.
    for (std::int64_t k = 0; k < rows; ++k) {
        const std::int64_t i = rows - 1 - k;  // oldest first is the last generated
        ASSERT_EQ(curve[k]["ts"], 1000 + k * 7) << k;
        ASSERT_EQ(curve[k]["equity"], static_cast<double>(i) * 0.25) << k;
    }
}

// A week of one-a-second rows for ETH, a day for BTC in the same hours and 100 rows for SOL,
// as a store that has run for a while holds them. Each row carries its market in spread_bps
// and its index within its market in rsi14_1m, so every answered row can be checked against
// what was stored.
class IndicatorHistoryOfTwoMarkets : public ::testing::Test {
protected:
    static constexpr std::int64_t start = 1'700'000'000'000'000;
    // Timestamps count microseconds.
    static constexpr std::int64_t second = 1'000'000;
    static constexpr std::int64_t eth_rows = 7 * 86'400;
    static constexpr std::int64_t btc_rows = 86'400;
    static constexpr std::int64_t sol_rows = 100;
    static constexpr std::int64_t eth_newest = start + (eth_rows - 1) * second;

    // Builds the 691,300 rows once for the whole suite. The tests share the store and must not
    // write to it.
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        const std::string path = dir_->file("tarnwell.db");
        {
            // The seed row is written by the program's own insert, so columns that the SQL below
            // does not replace hold real values. The seed is deleted again after it has been
            // copied.
            auto store = Database::open(path);
            ASSERT_TRUE(store);
            ASSERT_TRUE((*store)->insert_indicators(snapshot_at(1, 0.0), "SEED"));
        }
        // BTC's day is the last of ETH's week; SOL's rows fall in its first hours, 10 s apart.
        testing::execute_on_file(
            path, {"INSERT INTO indicators SELECT indicators.* REPLACE (" + std::to_string(start) +
                       " + (m.first_s + r.i * m.step) * 1000000 AS timestamp, m.coin AS coin, r.i AS rsi14_1m, "
                       "m.code AS spread_bps) FROM indicators, (VALUES ('ETH', 1.0, 0, 1, " +
                       std::to_string(eth_rows) + "), ('BTC', 2.0, " + std::to_string(eth_rows - btc_rows) +
                       ", 1, " + std::to_string(btc_rows) + "), ('SOL', 3.0, 3600, 10, " + std::to_string(sol_rows) +
                       ")) m(coin, code, first_s, step, n), range(" + std::to_string(eth_rows) +
                       ") r(i) WHERE r.i < m.n AND indicators.coin = 'SEED'",
                   "DELETE FROM indicators WHERE coin = 'SEED'"});
        auto store = Database::open(path);
        ASSERT_TRUE(store);
        // Set last, so after an earlier failed ASSERT the pointer is still null and
        // TearDownTestSuite can delete it without harm.
        store_ = new std::shared_ptr<Database>(std::move(*store));
    }

    static void TearDownTestSuite() {
        // The store is released before the directory that holds its file.
        delete store_;
        delete dir_;
    }

    struct Market {
        const char* coin;
        double code;
        std::int64_t offset_s;  // of its first row from `start`
        std::int64_t step_s;
    };
    static constexpr Market eth{"ETH", 1.0, 0, 1};
    // BTC starts after six of ETH's seven days, at second 518,400, so both end at the same second.
    static constexpr Market btc{"BTC", 2.0, eth_rows - btc_rows, 1};
    static constexpr Market sol{"SOL", 3.0, 3600, 10};

    // Fails the test unless the row is the stored row of `market` at its time.
    static void expect_stored(const ordered_json& row, const Market& market) {
        const std::int64_t ts = row["ts"].get<std::int64_t>();
        // Turns the time back into the row's index. A SOL row at start + 3,620 s gives 20; that is
        // a multiple of its step of 10, so rsi14_1m must be 2.
        const std::int64_t index = (ts - start) / second - market.offset_s;
        EXPECT_EQ(row["spread_bps"], market.code) << row;
        EXPECT_EQ(index % market.step_s, 0) << row;
        EXPECT_EQ(row["rsi14_1m"], static_cast<double>(index / market.step_s)) << row;
    }

    static ordered_json history(std::int64_t since, std::optional<std::string_view> coin) {
        return parsed((*store_)->indicator_history(since, coin));
    }

    static std::vector<std::int64_t> times(const ordered_json& rows) {
        std::vector<std::int64_t> ts;
        for (const auto& row : rows) ts.push_back(row["ts"].get<std::int64_t>());
        return ts;
    }

    // Static pointers, because googletest creates a new fixture object for each test while the
    // data has to last for the suite.
    static ScratchDir* dir_;
    static std::shared_ptr<Database>* store_;
};

ScratchDir* IndicatorHistoryOfTwoMarkets::dir_ = nullptr;
std::shared_ptr<Database>* IndicatorHistoryOfTwoMarkets::store_ = nullptr;

// A long window is thinned into equal time buckets, each answered by its newest row: the
// rows spread over the whole window, the newest stored row comes last, nothing of another
// market is drawn.
TEST_F(IndicatorHistoryOfTwoMarkets, LongWindowIsThinnedToItsOwnMarketsNewestRowPerBucket) {
    const struct {
        Market market;
        std::int64_t first_s;  // its first and last second in the window
        std::int64_t last_s;
    } cases[] = {
        {eth, 0, eth_rows - 1},
        {btc, eth_rows - btc_rows, eth_rows - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.market.coin);
        // The bound is the smallest int64, so the buckets have to be laid over the market's own
        // stored rows. Spread from the bound itself, they would be so wide that nearly everything
        // fell into one.
        const ordered_json rows = history(std::numeric_limits<std::int64_t>::min(), c.market.coin);
        ASSERT_EQ(rows.size(), 2000u);
        for (const auto& row : rows) expect_stored(row, c.market);
        const auto ts = times(rows);
        EXPECT_TRUE(std::is_sorted(ts.begin(), ts.end()));
        // No two neighbours are equal; together with the sorted order this means strictly rising
        // times.
        EXPECT_EQ(std::adjacent_find(ts.begin(), ts.end()), ts.end());
        EXPECT_EQ(ts.back(), start + c.last_s * second);
        // Equal buckets: no gap wider than two of them, and the first bucket is answered.
        const std::int64_t bucket = (c.last_s - c.first_s + 1) * second / 2000;
        EXPECT_LT(ts.front(), start + c.first_s * second + bucket);
        // The newest rows of two neighbouring buckets can lie almost two widths apart, which is
        // why the limit is 2 * bucket.
        for (std::size_t k = 1; k < ts.size(); ++k) ASSERT_LE(ts[k] - ts[k - 1], 2 * bucket) << k;
    }
}

TEST_F(IndicatorHistoryOfTwoMarkets, WindowOfAtMost2000RowsComesBackWhole) {
    // Bounds are inclusive, so going back 1999 seconds from the newest row gives 2000 rows. That
    // is the largest window answered in full.
    const struct {
        const char* name;
        Market market;
        std::int64_t since;
        std::size_t rows;
    } cases[] = {
        {"a market with few rows in a long window", sol, std::numeric_limits<std::int64_t>::min(), 100},
        {"exactly 2000 rows", eth, eth_newest - 1999 * second, 2000},
        {"a short window", eth, eth_newest - 99 * second, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ordered_json rows = history(c.since, c.market.coin);
        ASSERT_EQ(rows.size(), c.rows);
        const auto ts = times(rows);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            expect_stored(rows[k], c.market);
            if (k > 0) {
                // Each gap equals the market's own step, 10 s for SOL and 1 s for ETH.
                ASSERT_EQ(ts[k] - ts[k - 1], c.market.step_s * second) << k;  // none left out
            }
        }
    }
}

TEST_F(IndicatorHistoryOfTwoMarkets, OneRowMoreThan2000IsThinnedAndKeepsTheNewest) {
    // 2000 seconds back with an inclusive bound makes 2001 rows, one too many for 2000 buckets.
    // The check below also accepts 1999 rows, so one bucket may stay empty.
    const ordered_json rows = history(eth_newest - 2000 * second, "ETH");
    ASSERT_LE(rows.size(), 2000u);
    EXPECT_GE(rows.size(), 1999u);
    EXPECT_EQ(rows.back()["ts"], eth_newest);
    for (const auto& row : rows) expect_stored(row, eth);
}

// Without a coin every market's rows are answered, thinned the same way.
TEST_F(IndicatorHistoryOfTwoMarkets, WithoutACoinEveryMarketIsAnsweredWithinTheBound) {
    const ordered_json all = history(std::numeric_limits<std::int64_t>::min(), std::nullopt);
    ASSERT_EQ(all.size(), 2000u);
    const auto ts = times(all);
    EXPECT_TRUE(std::is_sorted(ts.begin(), ts.end()));
    EXPECT_EQ(ts.back(), eth_newest);
    // In BTC's day both markets stored a row each second: whichever a bucket keeps, it is
    // one stored row, never values of the two put together.
    for (const auto& row : all) {
        const double code = row["spread_bps"].get<double>();
        // The code in spread_bps selects the market whose time and index the row must then match.
        // At the start of BTC's day ETH's index is 518,400 and BTC's is 0, so a row mixed from
        // both would fail.
        expect_stored(row, code == 1.0 ? eth : code == 2.0 ? btc : sol);
    }

    const ordered_json recent = history(eth_newest - 99 * second, std::nullopt);
    // 200 rows are under the limit of 2000, so both rows of a shared second are kept.
    EXPECT_EQ(recent.size(), 200u);  // ETH's and BTC's last 100 seconds, whole
    // An unknown coin gives an empty list and no error, since a failed read would be reported by
    // parsed().
    EXPECT_EQ(history(start, "DOGE").size(), 0u);
}

TEST(HistoryQueryFailures, ColumnOfAnotherTypeFailsTheWholeRead) {
    ScratchDir dir;
    const std::string path = dir.file("tarnwell.db");
    // The tables are made before Database::open, so it finds them with these columns. The equity
    // is text that looks like a number, and the read must refuse it rather than convert it.
    testing::execute_on_file(path, {"CREATE TABLE heartbeat (timestamp BIGINT, equity VARCHAR)",
                                    "INSERT INTO heartbeat VALUES (1, '5.0')",
                                    "CREATE TABLE signal (timestamp BIGINT, direction VARCHAR, pattern VARCHAR, "
                                    "confidence VARCHAR, amplifiers INTEGER, flow_state VARCHAR, book_state VARCHAR, "
                                    "smart_money_state VARCHAR, cdm_state VARCHAR, rsi_state VARCHAR, "
                                    "amro_state VARCHAR, vpin_state VARCHAR, sweep_state VARCHAR, trend_filter VARCHAR)",
                                    "INSERT INTO signal VALUES (1, 'long', 'none', 'none', 0, NULL, 'b', 'c', 'd', "
                                    "'e', 'f', 'g', 'h', 'i')"});
    auto store = Database::open(path);
    ASSERT_TRUE(store);

    auto curve = (*store)->equity_curve(0);
    ASSERT_FALSE(curve);
    // The message has to name the column, so that the reader of a log can tell which one did not
    // fit.
    EXPECT_NE(curve.message().find("equity"), std::string::npos) << curve.message();

    // flow_state is NULL where the other state columns hold text. The read fails as a whole
    // instead of answering a row with a gap.
    auto signals = (*store)->recent_signals(10);
    ASSERT_FALSE(signals);
    EXPECT_NE(signals.message().find("flow_state"), std::string::npos) << signals.message();
}

}  // namespace
}  // namespace tarnwell::db
