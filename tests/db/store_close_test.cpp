// The store's files around its end. Closing it folds the WAL into the file and removes the
// spill files, and the store refuses every later call. A process that never closed it (a kill)
// leaves its WAL and spill files: the next open replays the WAL, reports its size and the time
// that took, and removes the spill files.
#include "app/db/database.hpp"
#include "platform/duckdb/duckdb.hpp"
#include "platform/log/capture.hpp"
#include "tests/db/store_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tarnwell::db {
namespace {

using testing::query_file;
using testing::ScratchDir;

struct Files {
    std::string database;

    std::filesystem::path wal() const { return database + ".wal"; }
    std::filesystem::path spill() const { return database + ".tmp"; }
    void leave_spill_file() const {
        std::filesystem::create_directories(spill());
        std::ofstream(spill() / "duckdb_temp_storage_S32K-0.tmp") << std::string(4096, 'x');
    }
    bool spill_folder_empty() const {
        return !std::filesystem::exists(spill()) || std::filesystem::is_empty(spill());
    }
};

TEST(StoreClose, FoldsTheLogRemovesSpillFilesAndRefusesLaterCalls) {
    ScratchDir dir;
    const Files files{dir.file("tarnwell.db")};
    auto store = Database::open(files.database);
    ASSERT_TRUE(store) << store.message();
    ASSERT_TRUE((*store)->kv_set("master_wallet_address", "0xabc"));
    ASSERT_GT(std::filesystem::file_size(files.wal()), 0u);
    files.leave_spill_file();

    ASSERT_TRUE((*store)->close());
    EXPECT_FALSE(std::filesystem::exists(files.wal()));
    EXPECT_TRUE(files.spill_folder_empty());

    const auto refused = (*store)->kv_set("master_wallet_address", "0xdef");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.message().find("history store closed"), std::string::npos) << refused.message();
    EXPECT_FALSE((*store)->kv_get("master_wallet_address"));
    EXPECT_FALSE((*store)->insert_heartbeat(brackwater::EngineSnapshot{}, "BTC"));
    EXPECT_TRUE((*store)->close()) << "closing again does nothing";

    const auto rows = query_file(files.database, "SELECT value FROM app_kv");
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.at(0, "value"), testing::Cell(std::string("0xabc")));
}

TEST(StoreOpen, ReplaysAndReportsTheLogOfAStoreNeverClosedAndRemovesItsSpillFiles) {
    ScratchDir dir;
    const Files files{dir.file("tarnwell.db")};
    {
        // A store whose process ended without folding its WAL into the file.
        auto store = Database::open(files.database);
        ASSERT_TRUE(store) << store.message();
        ASSERT_TRUE((*store)->kv_set("master_wallet_address", "0xabc"));
    }
    // The close above folded it; write again with DuckDB told to leave the WAL at its end.
    {
        auto raw = platform::duckdb::Database::open(files.database);
        ASSERT_TRUE(raw) << raw.message();
        auto connection = platform::duckdb::Connection::connect(*raw);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->execute("PRAGMA disable_checkpoint_on_shutdown"));
        ASSERT_TRUE(connection->execute("INSERT OR REPLACE INTO app_kv VALUES ('agent', 'sealed')"));
    }
    const auto left = std::filesystem::file_size(files.wal());
    ASSERT_GT(left, 0u);
    files.leave_spill_file();

    platform::log::Capture log;
    auto store = Database::open(files.database);
    ASSERT_TRUE(store) << store.message();
    const auto replayed = log.with_message("store log replayed");
    ASSERT_EQ(replayed.size(), 1u);
    EXPECT_EQ(replayed[0].field("wal_bytes"), std::to_string(left));
    EXPECT_TRUE(replayed[0].field("replay_ms").has_value());
    EXPECT_TRUE(files.spill_folder_empty());
    EXPECT_EQ((*store)->kv_get("agent")->value_or(""), "sealed");
    EXPECT_EQ((*store)->kv_get("master_wallet_address")->value_or(""), "0xabc");

    ASSERT_TRUE((*store)->close());
    log.clear();
    auto again = Database::open(files.database);
    ASSERT_TRUE(again) << again.message();
    EXPECT_TRUE(log.with_message("store log replayed").empty()) << "a closed store leaves nothing to replay";
}

}  // namespace
}  // namespace tarnwell::db
