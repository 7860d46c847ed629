/*
 * Opens DuckDB stores in scratch folders and checks what opening does to the file: which tables it
 * gains, what it keeps, which settings it runs under and when it refuses. The table checks go
 * round the store and read the file through query_file, so they judge what reached the file rather
 * than what the store object reports. For that the store has to be gone first, either by leaving
 * its block or by having an error assigned over it. The expected layouts are shared by the tests
 * for a new, a reopened and a half-made file, so a schema change has to be mirrored there.
 */
#include "app/db/database.hpp"
#include "tests/db/store_files.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <map>

namespace tarnwell::db {
namespace {

using testing::query_file;
using testing::ScratchDir;

// "name TYPE" for each column in order; nullable columns carry " NULL".
std::map<std::string, std::string> layout_of(const std::string& path) {
    // Columns are appended in the order the rows arrive, so without ordinal_position the strings
    // could not be compared with the expected ones.
    const auto table = query_file(path,
                                  "SELECT table_name, column_name, data_type, is_nullable FROM information_schema.columns "
                                  "ORDER BY table_name, ordinal_position");
    std::map<std::string, std::string> layouts;
    for (const auto& row : table.rows) {
        // The first row of a table creates an empty string here, and that emptiness is what
        // suppresses the leading comma. The two rows of app_kv give "key VARCHAR", then "key
        // VARCHAR, value VARCHAR".
        std::string& layout = layouts[std::get<std::string>(row[0])];
        if (!layout.empty()) layout += ", ";
        layout += std::get<std::string>(row[1]) + " " + std::get<std::string>(row[2]);
        // information_schema reports nullability as the text YES or NO, not as a boolean.
        if (std::get<std::string>(row[3]) == "YES") layout += " NULL";
    }
    return layouts;
}

// Compared as a whole map, so an extra or missing table, a moved column, a changed type or a
// changed nullability each fail the test. Only setup_pattern and confidence of trades may be null.
const std::map<std::string, std::string> expected_layouts{
    {"indicators",
     "timestamp BIGINT, coin VARCHAR, price DOUBLE, amro_value DOUBLE, amro_upper_thresh DOUBLE, "
     "amro_lower_thresh DOUBLE, cdm_normalized DOUBLE, cdm_momentum DOUBLE, cdm_divergence BOOLEAN, "
     "vpin_rolling DOUBLE, vpin_directional DOUBLE, vpin_percentile DOUBLE, obi_weighted_imbalance DOUBLE, "
     "obi_velocity DOUBLE, obi_size_count_div DOUBLE, obi_microprice DOUBLE, obi_micro_dev_bps DOUBLE, "
     "obi_micro_zscore DOUBLE, wfi_smart_flow DOUBLE, wfi_retail_flow DOUBLE, wfi_whale_rate DOUBLE, "
     "sweep_active BOOLEAN, sweep_tradeable BOOLEAN, sweep_confidence DOUBLE, funding_zscore DOUBLE, "
     "funding_oi_delta DOUBLE, funding_oi_regime VARCHAR, funding_leverage_regime VARCHAR, "
     "funding_curvature DOUBLE, vol_1m DOUBLE, vol_1h DOUBLE, vol_regime VARCHAR, flow_imb_30s DOUBLE, "
     "flow_imb_1m DOUBLE, flow_imb_5m DOUBLE, flow_imb_15m DOUBLE, flow_imb_1h DOUBLE, spread_bps DOUBLE, "
     "vwap_session DOUBLE, vwap_daily DOUBLE, vwap_near BOOLEAN, rsi14_1m DOUBLE, rsi14_5m DOUBLE, "
     "rsi14_15m DOUBLE, rsi14_30m DOUBLE, kyle_lambda DOUBLE, kyle_lambda_zscore DOUBLE, "
     "kyle_r_squared DOUBLE, bipower_jump_ratio DOUBLE, bipower_continuous_vol DOUBLE, "
     "bipower_jump_vol DOUBLE, bipower_jump_detected BOOLEAN, bipower_jump_zscore DOUBLE, "
     "hawkes_intensity DOUBLE, hawkes_branching DOUBLE, hawkes_intensity_zscore DOUBLE, "
     "hawkes_cascade BOOLEAN, entropy_normalized DOUBLE, entropy_roc DOUBLE, resilience_speed DOUBLE, "
     "resilience_ratio DOUBLE, resilience_zscore DOUBLE"},
    {"signal",
     "timestamp BIGINT, coin VARCHAR, direction VARCHAR, pattern VARCHAR, confidence VARCHAR, "
     "amplifiers INTEGER, flow_state VARCHAR, book_state VARCHAR, smart_money_state VARCHAR, "
     "cdm_state VARCHAR, rsi_state VARCHAR, amro_state VARCHAR, vpin_state VARCHAR, sweep_state VARCHAR, "
     "trend_filter VARCHAR, sig_strength DOUBLE, sig_velocity DOUBLE, cdm_momentum_raw DOUBLE, "
     "cdm_momentum_zscore DOUBLE, vpin_directional_raw DOUBLE, flow_imb_30s_raw DOUBLE, "
     "flow_imb_5m_raw DOUBLE, spread_bps DOUBLE, price_vs_daily_vwap DOUBLE, rsi_composite_long INTEGER, "
     "rsi_composite_short INTEGER, flow_horizon_diverging BOOLEAN"},
    {"heartbeat",
     "timestamp BIGINT, coin VARCHAR, price DOUBLE, position_state VARCHAR, direction VARCHAR, "
     "favorable_bps DOUBLE, current_stop DOUBLE, equity DOUBLE, signal_direction VARCHAR, setup VARCHAR, "
     "vol_regime VARCHAR, spread_bps DOUBLE, event_rate INTEGER, warmed_up BOOLEAN"},
    {"orders",
     "timestamp BIGINT, coin VARCHAR, event VARCHAR, order_id VARCHAR, side VARCHAR, price DOUBLE, "
     "size DOUBLE, order_type VARCHAR, fill_price DOUBLE, fill_size DOUBLE, reason VARCHAR, "
     "pattern VARCHAR, confidence VARCHAR"},
    {"trades",
     "entry_time BIGINT, exit_time BIGINT, direction VARCHAR, entry_price DOUBLE, exit_price DOUBLE, "
     "size_btc DOUBLE, notional DOUBLE, pnl DOUBLE, fees DOUBLE, exit_reason VARCHAR, "
     "setup_pattern VARCHAR NULL, confidence VARCHAR NULL, coin VARCHAR"},
    {"app_kv", "key VARCHAR, value VARCHAR"},
};

// The table name goes into the SQL as it stands, so pass only names written in this file. COUNT(*)
// comes back as BIGINT, hence the 64-bit get.
std::int64_t count_rows(const std::string& path, const std::string& table) {
    return std::get<std::int64_t>(query_file(path, "SELECT COUNT(*) FROM " + table).rows.at(0).at(0));
}

TEST(StoreSchema, MissingFileIsCreatedWithTheSixTablesEmpty) {
    ScratchDir dir;
    const std::string path = dir.file("tarnwell.db");
    {
        // The inner block ends the store's life before the file is read below.
        auto store = Database::open(path);
        ASSERT_TRUE(store) << store.message();
    }
    EXPECT_EQ(layout_of(path), expected_layouts);
    for (const auto& [table, layout] : expected_layouts) EXPECT_EQ(count_rows(path, table), 0) << table;

    // The layout strings show no constraints, so the primary key of app_kv is checked on its own.
    // Replacing a setting by its key depends on it.
    const auto keys = query_file(path, "SELECT constraint_type FROM information_schema.table_constraints "
                                       "WHERE table_name = 'app_kv' AND constraint_type = 'PRIMARY KEY'");
    EXPECT_EQ(keys.rows.size(), 1u);
}

TEST(StoreSchema, ReopeningKeepsEveryRow) {
    ScratchDir dir;
    const std::string path = dir.file("tarnwell.db");
    {
        auto store = Database::open(path);
        ASSERT_TRUE(store);
        ASSERT_TRUE((*store)->kv_set("master_wallet_address", "0xabc"));
        brackwater::OrderTelemetry order;
        order.timestamp = 7;
        // Only the timestamp is set; the other fields keep their defaults, which the table has to
        // accept.
        ASSERT_TRUE((*store)->insert_order(order));
    }
    auto store = Database::open(path);
    ASSERT_TRUE(store) << store.message();
    // Two layers: the result tells whether the read worked, the optional inside it whether the key
    // exists. Both have to hold before the value is compared.
    auto value = (*store)->kv_get("master_wallet_address");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, std::optional<std::string>("0xabc"));
    // Assigning an error replaces the held store and so destroys it, which releases the file for
    // the queries that follow.
    store = platform::Error{"closed"};
    EXPECT_EQ(count_rows(path, "orders"), 1);
    EXPECT_EQ(layout_of(path), expected_layouts);
}

TEST(StoreSchema, PartialSchemaIsCompletedAndExistingTablesAreLeftAlone) {
    ScratchDir dir;
    const std::string path = dir.file("tarnwell.db");
    // One of the six tables exists beforehand, in the expected shape and with a row in it. Opening
    // has to add the other five.
    testing::execute_on_file(path, {"CREATE TABLE app_kv (key VARCHAR PRIMARY KEY, value VARCHAR NOT NULL)",
                                    "INSERT INTO app_kv VALUES ('agent_wallet_address', '0x1')"});
    {
        auto store = Database::open(path);
        ASSERT_TRUE(store) << store.message();
    }
    EXPECT_EQ(layout_of(path), expected_layouts);
    // A count of 1 shows that app_kv was not dropped and created again.
    EXPECT_EQ(count_rows(path, "app_kv"), 1);
}

TEST(StoreSchema, ForeignLayoutIsKeptAndOnlyItsInsertsFail) {
    ScratchDir dir;
    const std::string path = dir.file("tarnwell.db");
    // The name is one the store uses, but the table has two columns where the expected layout has
    // fourteen.
    testing::execute_on_file(path, {"CREATE TABLE heartbeat (timestamp BIGINT NOT NULL, note VARCHAR NOT NULL)"});
    auto store = Database::open(path);
    ASSERT_TRUE(store) << store.message();

    brackwater::EngineSnapshot snapshot;
    snapshot.timestamp = 1'700'000'000'000'000;
    // The failing insert comes first on purpose: the two after it run on the same store and show
    // that a mismatched table is not treated as a storage failure, which would stop all writes.
    EXPECT_FALSE((*store)->insert_heartbeat(snapshot, "BTC"));
    EXPECT_TRUE((*store)->insert_indicators(snapshot, "BTC"));
    EXPECT_TRUE((*store)->insert_signal(snapshot, "BTC"));
    store = platform::Error{"closed"};

    EXPECT_EQ(layout_of(path).at("heartbeat"), "timestamp BIGINT, note VARCHAR");
    EXPECT_EQ(count_rows(path, "indicators"), 1);
    EXPECT_EQ(count_rows(path, "signal"), 1);
    // The refused insert left no partial row behind.
    EXPECT_EQ(count_rows(path, "heartbeat"), 0);
}

// DuckDB's default cache takes most of the machine's memory and keeps it; the store's instance
// is bounded, and what spills stays beside the file in the data folder.
TEST(StoreSchema, InstanceHasABoundedCacheAndSpillsBesideTheFile) {
    ScratchDir dir;
    const std::string path = dir.file("tarnwell.db");
    // Reads the settings back from an instance opened with the store's own resources. The casts to
    // VARCHAR let each column be fetched as a string.
    const auto settings = query_file(path,
                                     "SELECT current_setting('memory_limit'), current_setting('temp_directory'), "
                                     "current_setting('allocator_flush_threshold')::VARCHAR, "
                                     "current_setting('allocator_background_threads')::VARCHAR",
                                     Database::resources(path));
    ASSERT_EQ(settings.rows.size(), 1u);
    // DuckDB prints sizes in binary units: 256,000,000 bytes / 1,048,576 is 244.1 MiB, and
    // likewise 8,000,000 bytes come to 7.6 MiB.
    EXPECT_EQ(std::get<std::string>(settings.rows[0][0]), "244.1 MiB");
    EXPECT_EQ(std::get<std::string>(settings.rows[0][1]), path + ".tmp");
    EXPECT_EQ(std::get<std::string>(settings.rows[0][2]), "7.6 MiB");
    EXPECT_EQ(std::get<std::string>(settings.rows[0][3]), "true");
}

TEST(StoreSchema, FileInAMissingDirectoryFailsToOpen) {
    ScratchDir dir;
    // The folder "absent" is never created, so this also pins down that opening does not make
    // missing parent folders.
    auto store = Database::open(dir.file("absent/tarnwell.db"));
    ASSERT_FALSE(store);
    EXPECT_FALSE(store.message().empty());
}

// Runs the probe program on the file and returns its exit code. A probe that could not be started,
// or that a signal ended, gives -1, so a crash is not mistaken for the code 1 of a refused open.
int run_probe(const std::string& path) {
    const std::string probe = DB_OPEN_PROBE;
    // argv holds the program, the file and the closing null that posix_spawn needs. The casts only
    // satisfy its signature; both strings outlive the call.
    char* const argv[] = {const_cast<char*>(probe.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t child = 0;
    // posix_spawn returns the error number itself, so anything but 0 means no child exists to wait
    // for.
    if (::posix_spawn(&child, probe.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(StoreSchema, SecondProcessCannotOpenTheFileWhileItIsOpen) {
    ScratchDir dir;
    const std::string path = dir.file("tarnwell.db");
    {
        auto store = Database::open(path);
        ASSERT_TRUE(store);
        // DuckDB's file lock works between processes, so a second open inside this one would not
        // test it.
        EXPECT_EQ(run_probe(path), 1);
    }
    // The same probe succeeds once the store is gone, which shows that the 1 above came from the
    // open store and not from a broken probe.
    EXPECT_EQ(run_probe(path), 0);
}

}  // namespace
}  // namespace tarnwell::db
