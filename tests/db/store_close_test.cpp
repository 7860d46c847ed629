// The store's files around its end. Closing it folds the WAL into the file and removes the
// spill files, and the store refuses every later call. A process that never closed it (a kill)
// leaves its WAL and spill files: the next open replays the WAL, reports its size and the time
// that took, and removes the spill files. After each fold the store opens its file anew, and
// nothing written before or after is lost.
#include "app/db/database.hpp"
#include "platform/duckdb/duckdb.hpp"
#include "platform/log/capture.hpp"
#include "tests/db/store_files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace tarnwell::db {
namespace {

using testing::query_file;
using testing::ScratchDir;

// The paths DuckDB derives from the database path: its WAL and the spill folder the store sets for
// it.
struct Files {
    std::string database;

    std::filesystem::path wal() const { return database + ".wal"; }
    std::filesystem::path spill() const { return database + ".tmp"; }
    // Plants a 4096-byte file as a killed process might leave one. The temporary stream closes at
    // the end of its statement, so the bytes are written when this returns.
    void leave_spill_file() const {
        std::filesystem::create_directories(spill());
        std::ofstream(spill() / "duckdb_temp_storage_S32K-0.tmp") << std::string(4096, 'x');
    }
    // Either outcome counts as cleaned up: the folder is gone, or it is there with nothing in it.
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
    // Without bytes in the WAL at this point, its absence after closing would prove nothing.
    ASSERT_GT(std::filesystem::file_size(files.wal()), 0u);
    // Planted after the open, so that only close() can be what removes it.
    files.leave_spill_file();

    ASSERT_TRUE((*store)->close());
    EXPECT_FALSE(std::filesystem::exists(files.wal()));
    EXPECT_TRUE(files.spill_folder_empty());

    // The store object outlives close(), so each call has to be refused by the object itself. The
    // write uses a different value to make a leak visible below.
    const auto refused = (*store)->kv_set("master_wallet_address", "0xdef");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.message().find("history store closed"), std::string::npos) << refused.message();
    EXPECT_FALSE((*store)->kv_get("master_wallet_address"));
    EXPECT_FALSE((*store)->insert_heartbeat(brackwater::EngineSnapshot{}, "BTC"));
    EXPECT_TRUE((*store)->close()) << "closing again does nothing";

    // One row with the first value: the write was folded in, and the refused 0xdef never reached
    // the file.
    const auto rows = query_file(files.database, "SELECT value FROM app_kv");
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.at(0, "value"), testing::Cell(std::string("0xabc")));
}

TEST(StoreClose, AStoreClosedForARestartThatFailedOpensAgainAtItsNextCall) {
    ScratchDir dir;
    const Files files{dir.file("tarnwell.db")};
    auto store = Database::open(files.database);
    ASSERT_TRUE(store) << store.message();
    ASSERT_TRUE((*store)->kv_set("master_wallet_address", "0xabc"));
    ASSERT_TRUE((*store)->close());

    (*store)->open_after_close();
    // This read is the first call after open_after_close, so it is the one that has to open the
    // file again.
    EXPECT_EQ((*store)->kv_get("master_wallet_address")->value_or(""), "0xabc");
    ASSERT_TRUE((*store)->kv_set("agent", "sealed"));
    // The second close has to fold just like the first, so the reopened store is a full one and
    // not merely readable.
    ASSERT_TRUE((*store)->close());
    EXPECT_FALSE(std::filesystem::exists(files.wal()));

    const auto rows = query_file(files.database, "SELECT key, value FROM app_kv ORDER BY key");
    ASSERT_EQ(rows.rows.size(), 2u);
    // Sorted by key, "agent" comes before "master_wallet_address", so row 0 holds the later write.
    EXPECT_EQ(rows.at(0, "value"), testing::Cell(std::string("sealed")));
    EXPECT_EQ(rows.at(1, "value"), testing::Cell(std::string("0xabc")));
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
        // Goes to DuckDB directly, because the store would fold its WAL when it ends. The app_kv
        // table is already there from the block above.
        auto raw = platform::duckdb::Database::open(files.database);
        ASSERT_TRUE(raw) << raw.message();
        auto connection = platform::duckdb::Connection::connect(*raw);
        ASSERT_TRUE(connection);
        // Has to run before the instance goes away at the end of the block, or DuckDB would
        // checkpoint and leave no WAL to replay.
        ASSERT_TRUE(connection->execute("PRAGMA disable_checkpoint_on_shutdown"));
        ASSERT_TRUE(connection->execute("INSERT OR REPLACE INTO app_kv VALUES ('agent', 'sealed')"));
    }
    // Measured before the next open, which replays the WAL and may change or remove it.
    const auto left = std::filesystem::file_size(files.wal());
    ASSERT_GT(left, 0u);
    files.leave_spill_file();

    // The capture has to exist before the open, since the replay is logged while opening.
    platform::log::Capture log;
    auto store = Database::open(files.database);
    ASSERT_TRUE(store) << store.message();
    const auto replayed = log.with_message("store log replayed");
    ASSERT_EQ(replayed.size(), 1u);
    EXPECT_EQ(replayed[0].field("wal_bytes"), std::to_string(left));
    // The duration differs from run to run, so only its presence is checked.
    EXPECT_TRUE(replayed[0].field("replay_ms").has_value());
    EXPECT_TRUE(files.spill_folder_empty());
    // The first value exists only in the WAL, the second was already folded into the file;
    // together they show that the replay added to the data and replaced nothing.
    EXPECT_EQ((*store)->kv_get("agent")->value_or(""), "sealed");
    EXPECT_EQ((*store)->kv_get("master_wallet_address")->value_or(""), "0xabc");

    ASSERT_TRUE((*store)->close());
    // Drops the record of the first replay, which would otherwise be counted below.
    log.clear();
    auto again = Database::open(files.database);
    ASSERT_TRUE(again) << again.message();
    EXPECT_TRUE(log.with_message("store log replayed").empty()) << "a closed store leaves nothing to replay";
}

TEST(StoreRenewal, WritesAndReadsGoOnAcrossEachNewInstanceAndNothingIsLost) {
    ScratchDir dir;
    const Files files{dir.file("tarnwell.db")};
    platform::log::Capture log;
    auto store = Database::open(files.database);
    ASSERT_TRUE(store) << store.message();

    // Settings of 64 KB fold the WAL (512 KB) every eight writes or so.
    const std::string large(64 * 1024, 'v');
    int written = 0;
    // Runs until two renewals are logged. The limit of 200 passes ends the loop if the store never
    // renews.
    while (log.with_message("history store opened anew after a fold").size() < 2 && written < 200) {
        const std::string key = "key" + std::to_string(written);
        // Each value ends in its own key, so a value stored under the wrong key is noticed.
        // Asserting on every write matters, as any of them may be the one that meets a renewal.
        ASSERT_TRUE((*store)->kv_set(key, large + key)) << key;
        brackwater::EngineSnapshot beat;
        beat.timestamp = 1'700'000'000'000'000 + static_cast<std::uint64_t>(written);
        ASSERT_TRUE((*store)->insert_heartbeat(beat, "BTC")) << written;
        ++written;
    }
    // Tells the two ways out of the loop apart: at the limit of 200 the count is still below 2.
    ASSERT_EQ(log.with_message("history store opened anew after a fold").size(), 2u) << "after " << written << " writes";
    // At 65,536 bytes a setting, eight of them make 524,288 bytes, one full WAL. Two renewals in
    // fewer passes would mean that the store renews without a fold.
    EXPECT_GE(written, 8) << "a new instance only after a fold";

    // An ASSERT in here leaves only the lambda, not the test, so the steps after a call still run.
    const auto check_every_row = [&](Database& reader) {
        for (int i = 0; i < written; ++i) {
            const std::string key = "key" + std::to_string(i);
            EXPECT_EQ(reader.kv_get(key)->value_or(""), large + key);
        }
        const auto beats = reader.heartbeat_history(0);
        ASSERT_TRUE(beats) << beats.message();
        EXPECT_EQ(nlohmann::json::parse(beats->view()).size(), static_cast<std::size_t>(written));
    };
    // Checked twice: first on the live store after its renewals, then on a fresh one, which can
    // know only what the file holds.
    check_every_row(**store);
    ASSERT_TRUE((*store)->close());
    auto reopened = Database::open(files.database);
    ASSERT_TRUE(reopened) << reopened.message();
    check_every_row(**reopened);
}

}  // namespace
}  // namespace tarnwell::db
