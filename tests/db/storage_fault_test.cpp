// The store after a storage failure: it never touches the failed DuckDB instance again, reads go
// on from what the file holds, writes fail with a clear text, and writes work again once the
// file can be written.
#include "app/db/database.hpp"
#include "app/db/reopen_schedule.hpp"
#include "platform/runtime/manual_time.hpp"
#include "tests/db/child_scenario.hpp"
#include "tests/db/store_files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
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

void play_read_only_after_start() {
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
    set_modes(folder, path, perms::owner_read | perms::owner_exec, perms::owner_read);
    // DuckDB writes through the files it holds open; the change shows when it next checkpoints
    // (its WAL past 16 MiB, which a large setting brings about) and must remove the WAL.
    (void)store.kv_set("large", std::string(17 << 20, 'x'));
    std::vector<std::string> failures;
    for (std::uint64_t t = 4; t <= 6; ++t) {
        if (auto written = store.insert_heartbeat(heartbeat_at(t), "BTC"); !written) failures.push_back(written.message());
    }
    ASSERT_FALSE(failures.empty()) << "the read-only folder never showed";
    EXPECT_NE(failures.back().find("read-only"), std::string::npos) << failures.back();

    // Reads go on, from everything that was committed; so they do after a failed reopen.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto times = heartbeat_times(store);
        ASSERT_GE(times.size(), 3u);
        EXPECT_EQ(std::vector<std::int64_t>(times.begin(), times.begin() + 3), (std::vector<std::int64_t>{1, 2, 3}));
        auto wallet = store.kv_get("master_wallet_address");
        ASSERT_TRUE(wallet) << wallet.message();
        EXPECT_EQ(wallet->value_or(""), "0xabc");
        EXPECT_FALSE(store.insert_heartbeat(heartbeat_at(50), "BTC"));
        time->advance(ReopenSchedule::longest_wait);
    }

    set_modes(folder, path, perms::owner_all, perms::owner_read | perms::owner_write);
    time->advance(ReopenSchedule::longest_wait);
    auto written = store.insert_heartbeat(heartbeat_at(100), "BTC");
    EXPECT_TRUE(written) << written.message();
    EXPECT_EQ(heartbeat_times(store).back(), 100);
}

TEST(StorageFault, ReadOnlyDataFileAfterStartKeepsReadsAndRefusesWrites) {
    testing::run_in_child(&play_read_only_after_start);
}

}  // namespace
}  // namespace tarnwell::db
