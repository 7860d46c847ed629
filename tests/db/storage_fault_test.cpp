// The store after a storage failure: it never touches the failed DuckDB instance again, reads go
// on from what the file holds, writes fail with a clear text, and writes work again once the
// file can be written.
#include "app/db/database.hpp"
#include "app/db/reopen_schedule.hpp"
#include "platform/log/capture.hpp"
#include "platform/runtime/manual_time.hpp"
#include "tests/db/child_scenario.hpp"
#include "tests/db/file_size_limit.hpp"
#include "tests/db/store_files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace tarnwell::db {
namespace {

using namespace std::chrono_literals;

TEST(ReopenSchedule, WaitDoublesUpToHalfAMinuteAndStartsOverAfterAWrite) {
    ReopenSchedule schedule;
    const ReopenSchedule::TimePoint start{};
    const std::vector<std::chrono::milliseconds> waits{500ms, 1s, 2s, 4s, 8s, 16s, 30s, 30s};
    for (const auto& expected : waits) EXPECT_EQ(schedule.failed(start, "disk full"), expected);
    EXPECT_EQ(schedule.last_error(), "disk full");
    EXPECT_FALSE(schedule.due(start + 29s));
    EXPECT_TRUE(schedule.due(start + 30s));

    schedule.succeeded();
    EXPECT_EQ(schedule.failed(start, "again"), 500ms);
}

// DuckDB 1.4's own texts, as met under a full disk and a read-only folder.
TEST(StorageFailure, TextsAfterWhichTheInstanceIsNotUsedAgain) {
    struct Case {
        const char* text;
        bool storage_failure;
    };
    const Case cases[] = {
        {R"(TransactionContext Error: Failed to commit: Could not write file "/d/t.db.wal": File too large)", true},
        {R"(FATAL Error: Failed to create checkpoint because of error: Could not write file "/d/t.db": No space left)",
         true},
        {"FATAL Error: Failed: database has been invalidated because of a previous fatal error.", true},
        {R"(IO Error: Could not read from file "/d/t.db": Input/output error)", true},
        {"INTERNAL Error: Attempted to dereference unique_ptr that is NULL!", true},
        {R"(Invalid Input Error: Cannot execute statement of type "INSERT" on database "t" which is attached in )"
         "read-only mode!",
         false},
        {"Binder Error: table trades has 1 columns but 13 values were supplied", false},
        {"Constraint Error: NOT NULL constraint failed: trades.coin", false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::duckdb::is_storage_failure(c.text), c.storage_failure) << c.text;

    EXPECT_EQ(platform::duckdb::error_text("FATAL Error: disk\n\nStack Trace:\n\n/lib/libduckdb.so(x)", ""),
              "FATAL Error: disk");
    EXPECT_EQ(platform::duckdb::error_text(nullptr, "query failed"), "query failed");
}

// A trade whose write reported a failure may be stored all the same (DuckDB's commit wrote the
// WAL, then its checkpoint failed): the retry must not store it twice.
TEST(StorageFault, RetriedTradeIsStoredOnce) {
    testing::ScratchDir dir;
    auto store = Database::open(dir.file("tarnwell.db"));
    ASSERT_TRUE(store) << store.message();
    const brackwater::ClosedTrade trade{5, 9, brackwater::Direction::Long, 100.0, 101.0, 0.1, 10.0, 0.1, 0.01,
                                        "StopLoss", std::nullopt, std::nullopt, "BTC"};
    ASSERT_TRUE((*store)->insert_trade(trade));
    ASSERT_TRUE((*store)->insert_trade_once(trade));
    brackwater::ClosedTrade next = trade;
    next.exit_time = 10;
    ASSERT_TRUE((*store)->insert_trade_once(next));
    store->reset();
    EXPECT_EQ(testing::query_file(dir.file("tarnwell.db"), "SELECT exit_time FROM trades ORDER BY exit_time").rows,
              (std::vector<std::vector<testing::Cell>>{{std::int64_t{9}}, {std::int64_t{10}}}));
}

brackwater::EngineSnapshot heartbeat_at(std::uint64_t timestamp) {
    brackwater::EngineSnapshot snapshot;
    snapshot.timestamp = timestamp;
    snapshot.equity = 100.0;
    return snapshot;
}

std::vector<std::int64_t> heartbeat_times(Database& store) {
    std::vector<std::int64_t> out;
    auto rows = store.heartbeat_history(0);
    EXPECT_TRUE(rows) << rows.message();
    if (!rows) return out;
    for (const auto& row : nlohmann::json::parse(rows->view())) out.push_back(row["ts"].get<std::int64_t>());
    return out;
}

// Root writes whatever the modes say: the scenario drops to an ordinary user first.
void become_ordinary_user(const std::filesystem::path& folder) {
    if (::geteuid() != 0) return;
    constexpr uid_t nobody = 65534;
    ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::setgid(nobody), 0);
    ASSERT_EQ(::setuid(nobody), 0);
}

void set_modes(const std::filesystem::path& folder, const std::string& file, std::filesystem::perms folder_mode,
               std::filesystem::perms file_mode) {
    std::filesystem::permissions(file, file_mode);
    std::filesystem::permissions(file + ".wal", file_mode);
    std::filesystem::permissions(folder, folder_mode);
}

// The data file is made read-only (or unreadable too) after the store opened it; the store
// goes on as far as the file lets it, and writes again once the modes are put back.
void play_unwritable_after_start(std::filesystem::perms file_mode) {
    testing::ScratchDir dir;
    const std::filesystem::path folder = std::filesystem::path(dir.file("x")).parent_path();
    become_ordinary_user(folder);
    const std::string path = dir.file("tarnwell.db");
    auto time = std::make_shared<platform::runtime::ManualTime>();
    auto opened = Database::open(path, time);
    ASSERT_TRUE(opened) << opened.message();
    Database& store = **opened;
    ASSERT_TRUE(store.kv_set("master_wallet_address", "0xabc"));
    for (std::uint64_t t = 1; t <= 3; ++t) ASSERT_TRUE(store.insert_heartbeat(heartbeat_at(t), "BTC"));

    using std::filesystem::perms;
    set_modes(folder, path, perms::owner_read | perms::owner_exec, file_mode);
    // DuckDB writes through the files it holds open; the change shows when it next checkpoints
    // (its WAL past 16 MiB, which a large setting brings about) and must remove the WAL.
    (void)store.kv_set("large", std::string(17 << 20, 'x'));
    std::vector<std::string> failures;
    for (std::uint64_t t = 4; t <= 6; ++t) {
        auto written = store.insert_heartbeat(heartbeat_at(t), "BTC");
        if (!written) failures.push_back(written.message());
    }
    ASSERT_FALSE(failures.empty()) << "the unwritable folder never showed";

    const bool readable = (file_mode & perms::owner_read) != perms::none;
    EXPECT_NE(failures.back().find(readable ? "read-only after a storage failure" : "closed after a storage failure"),
              std::string::npos)
        << failures.back();
    // Reads go on from everything that was committed, or fail with a text saying why; so they
    // do after a failed reopen. Nothing waits and nothing crashes.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto history = store.heartbeat_history(0);
        auto wallet = store.kv_get("master_wallet_address");
        EXPECT_FALSE(store.insert_heartbeat(heartbeat_at(50), "BTC"));
        if (readable) {
            ASSERT_TRUE(history) << history.message();
            const auto rows = nlohmann::json::parse(history->view());
            ASSERT_GE(rows.size(), 3u);
            for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i]["ts"], i + 1);
            ASSERT_TRUE(wallet) << wallet.message();
            EXPECT_EQ(wallet->value_or(""), "0xabc");
        } else {
            ASSERT_FALSE(history);
            EXPECT_TRUE(history.message().starts_with("history store closed after a storage failure: "))
                << history.message();
            EXPECT_FALSE(wallet);
        }
        time->advance(ReopenSchedule::longest_wait);
    }

    set_modes(folder, path, perms::owner_all, perms::owner_read | perms::owner_write);
    time->advance(ReopenSchedule::longest_wait);
    auto written = store.insert_heartbeat(heartbeat_at(100), "BTC");
    EXPECT_TRUE(written) << written.message();
    const auto times = heartbeat_times(store);
    ASSERT_GE(times.size(), 4u);
    EXPECT_EQ(std::vector<std::int64_t>(times.begin(), times.begin() + 3), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(times.back(), 100);
}

TEST(StorageFault, ReadOnlyDataFileAfterStartKeepsReadsAndRefusesWrites) {
    testing::run_in_child([] { play_unwritable_after_start(std::filesystem::perms::owner_read); });
}

TEST(StorageFault, UnreadableDataFileAfterStartFailsReadsWithAReasonUntilItIsBack) {
    testing::run_in_child([] { play_unwritable_after_start(std::filesystem::perms::none); });
}

}  // namespace
}  // namespace tarnwell::db

namespace tarnwell::db {
namespace {

std::uintmax_t size_or_zero(const std::string& path) {
    std::error_code missing;
    const auto size = std::filesystem::file_size(path, missing);
    return missing ? 0 : size;
}

// A first start on a full disk: DuckDB creates the file and cannot write its header. That empty
// file holds nothing, and the next start makes a database of it.
void play_first_open_on_a_full_disk() {
    testing::ScratchDir dir;
    const std::string path = dir.file("tarnwell.db");
    {
        testing::FileSizeLimit nothing_fits(0);
        EXPECT_FALSE(Database::open(path)) << "nothing could be written";
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    auto store = Database::open(path);
    ASSERT_TRUE(store) << store.message();
    ASSERT_TRUE((*store)->kv_set("master_wallet_address", "0xabc"));
    store->reset();
    auto again = Database::open(path);
    ASSERT_TRUE(again) << again.message();
    EXPECT_EQ((*again)->kv_get("master_wallet_address")->value_or(""), "0xabc");
}

TEST(StoreFile, FirstOpenOnAFullDiskLeavesAFileTheNextOpenUses) {
    testing::run_in_child(&play_first_open_on_a_full_disk);
}

// Only a file that holds nothing is made anew; anything with bytes in it is left as it is, and
// the open fails with DuckDB's reason.
TEST(StoreFile, EmptyFileOpensAsANewStoreAndAFileWithBytesIsNeverReplaced) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // the file's bytes before the open; none: missing
        std::optional<std::string> wal;
        bool opens;
    };
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt, true},
        {"empty file", "", std::nullopt, true},
        {"empty file and empty WAL", "", "", true},
        {"empty file beside a WAL with bytes", "", "wal bytes", false},
        {"file of other bytes", "not a database", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchDir dir;
        const std::string path = dir.file("tarnwell.db");
        if (c.file) std::ofstream(path, std::ios::binary) << *c.file;
        if (c.wal) std::ofstream(path + ".wal", std::ios::binary) << *c.wal;

        auto store = Database::open(path);
        EXPECT_EQ(static_cast<bool>(store), c.opens) << (store ? "" : store.message());
        if (store) {
            EXPECT_TRUE((*store)->kv_set("k", "v"));
            continue;
        }
        std::ifstream file(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), *c.file) << "left as it was";
        if (c.wal) {
            EXPECT_EQ(size_or_zero(path + ".wal"), c.wal->size());
        }
    }

    SCOPED_TRACE("a store beside an empty WAL");
    testing::ScratchDir dir;
    const std::string path = dir.file("tarnwell.db");
    {
        auto first = Database::open(path);
        ASSERT_TRUE(first) << first.message();
        ASSERT_TRUE((*first)->kv_set("k", "kept"));
    }
    std::ofstream(path + ".wal", std::ios::binary).flush();
    auto store = Database::open(path);
    ASSERT_TRUE(store) << store.message();
    EXPECT_EQ((*store)->kv_get("k")->value_or(""), "kept");
}

// Readers on several threads while the store retries its file again and again on a full disk.
// The file can be read throughout, so no read may fail, and once the disk frees writes work
// again although readers never stop.
void play_reads_during_reopens() {
    testing::ScratchDir dir;
    const std::string path = dir.file("tarnwell.db");
    ASSERT_TRUE(Database::open(path));
    // Enough rows that a reader holds its result for a while as it turns it into JSON.
    testing::execute_on_file(path, {"INSERT INTO heartbeat SELECT i, 'BTC', 100.0, 'flat', 'none', 0, 0, 100.0, "
                                    "'none', 'none', 'normal', 0, 0, true FROM range(1, 301) t(i)"});
    auto time = std::make_shared<platform::runtime::ManualTime>();
    auto opened = Database::open(path, time);
    ASSERT_TRUE(opened) << opened.message();
    Database& store = **opened;

    platform::log::Capture log;
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> reads{0};
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&, i] {
            while (!stop) {
                auto rows = i % 2 == 0 ? store.heartbeat_history(0) : store.equity_curve(0);
                if (!rows) {
                    std::lock_guard lock(failures_mutex);
                    failures.push_back(rows.message());
                }
                ++reads;
            }
        });
    }
    auto let_readers_run = [&] {
        const auto until = reads.load() + 4;
        while (reads.load() < until) std::this_thread::yield();
    };

    const std::string large(64 << 10, 'x');
    {
        testing::FileSizeLimit limit(size_or_zero(path + ".wal"));
        EXPECT_FALSE(store.kv_set("large", large));
        for (int reopen = 0; reopen < 6; ++reopen) {
            time->advance(ReopenSchedule::longest_wait);
            let_readers_run();
            EXPECT_FALSE(store.kv_set("large", large)) << "the disk is still full";
            let_readers_run();
        }
    }
    time->advance(ReopenSchedule::longest_wait);
    let_readers_run();
    auto written = store.insert_heartbeat(heartbeat_at(5'000), "BTC");
    let_readers_run();
    stop = true;
    for (auto& reader : readers) reader.join();

    EXPECT_TRUE(written) << written.message();
    EXPECT_GE(log.with_message("history store reopened").size() +
                  log.with_message("history store could not be reopened").size(),
              6u)
        << "the store tried its file again each time";
    EXPECT_TRUE(failures.empty()) << failures.size() << " reads failed, the first: " << failures.front();
}

TEST(StorageFault, ReadsOnSeveralThreadsNeverFailWhileTheStoreReopens) {
    testing::run_in_child(&play_reads_during_reopens);
}

}  // namespace
}  // namespace tarnwell::db
