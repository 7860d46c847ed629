#include "app/telemetry_writer/telemetry_writer.hpp"

#include "app/db/waiting_trades_task.hpp"
#include "platform/log/capture.hpp"
#include "platform/runtime/manual_time.hpp"
#include "tests/db/child_scenario.hpp"
#include "tests/db/file_size_limit.hpp"
#include "tests/db/store_files.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

namespace tarnwell {
namespace {

using namespace std::chrono_literals;
using brackwater::EngineSnapshot;
using brackwater::TelemetryRecord;
using platform::runtime::LatestPublisher;
using platform::runtime::Sender;

// The writer on a real store file, driven by hand: time moves only when the test says so. The
// store's task for its waiting trades runs beside it, as in the application.
class WriterRig {
public:
    explicit WriterRig(std::vector<std::string> setup = {},
                       std::size_t waiting_trade_limit = db::WaitingTrades::default_limit) {
        if (!setup.empty()) db::testing::execute_on_file(path_, setup);
        auto opened = db::Database::open(path_, time_, waiting_trade_limit);
        if (!opened) throw std::runtime_error(opened.message());
        store_ = std::move(*opened);
        boost::asio::co_spawn(context_, db::write_waiting_trades(store_, *time_, *time_), boost::asio::detached);
        start_engine();
    }

    // A new engine run on the same store, as `start_bot` after a stop.
    void start_engine() {
        auto latest = platform::runtime::make_latest(EngineSnapshot{});
        platform::runtime::UnboundedChannel<TelemetryRecord> channel;
        publisher_.emplace(std::move(latest.publisher));
        sender_.emplace(std::move(channel.sender));
        ended_ = false;
        boost::asio::co_spawn(context_,
                              run_telemetry_writer(std::move(latest.reader), store_, std::move(channel.receiver),
                                                   "BTC", *time_, *time_),
                              [this](std::exception_ptr failure) {
                                  ended_ = true;
                                  if (failure) std::rethrow_exception(failure);
                              });
        settle();
    }

    // The writer is let finish, so that nothing it holds outlives the test.
    ~WriterRig() {
        drop_engine();
        settle();
    }

    void settle() {
        for (;;) {
            context_.restart();
            if (context_.poll() == 0) return;
        }
    }
    void pass(std::chrono::steady_clock::duration duration) {
        time_->advance(duration);
        settle();
    }
    void advance_without_running(std::chrono::steady_clock::duration duration) { time_->advance(duration); }

    void publish(std::uint64_t timestamp, double equity) {
        EngineSnapshot snapshot;
        snapshot.timestamp = timestamp;
        snapshot.equity = equity;
        publisher_->publish(snapshot);
    }
    void send(TelemetryRecord record) {
        ASSERT_EQ(sender_->try_send(std::move(record)), platform::runtime::TrySendStatus::delivered);
    }
    // What the engine does when it is dropped: both of its sending ends go.
    void drop_engine() {
        sender_.reset();
        publisher_.reset();
    }

    bool ended() const { return ended_; }
    db::Database& store() { return *store_; }
    // The larger of the store file and its WAL.
    std::uintmax_t largest_file() const {
        std::error_code missing;
        const auto wal = std::filesystem::file_size(path_ + ".wal", missing);
        return std::max(std::filesystem::file_size(path_), missing ? 0 : wal);
    }
    std::uintmax_t wal_size() const {
        std::error_code missing;
        const auto wal = std::filesystem::file_size(path_ + ".wal", missing);
        return missing ? 0 : wal;
    }

    // Times of the stored rows of one snapshot table, in the order the store answers them.
    std::vector<std::int64_t> heartbeat_times() { return times(store_->heartbeat_history(0), "ts"); }
    std::vector<std::int64_t> indicator_times() { return times(store_->indicator_history(0, std::nullopt), "ts"); }
    std::size_t signal_rows() {
        auto rows = store_->recent_signals(1000);
        return rows ? nlohmann::json::parse(rows->view()).size() : 0;
    }

    // Reads a table after closing the store; the writer must have ended.
    db::testing::Table read_closed(const std::string& sql) {
        store_.reset();
        return db::testing::query_file(path_, sql);
    }

private:
    static std::vector<std::int64_t> times(const platform::Result<db::JsonText>& json, const char* key) {
        std::vector<std::int64_t> out;
        if (!json) return out;
        for (const auto& row : nlohmann::json::parse(json->view())) out.push_back(row[key].get<std::int64_t>());
        return out;
    }

    db::testing::ScratchDir dir_;
    std::string path_ = dir_.file("tarnwell.db");
    std::shared_ptr<platform::runtime::ManualTime> time_ = std::make_shared<platform::runtime::ManualTime>();
    std::shared_ptr<db::Database> store_;
    boost::asio::io_context context_;
    std::optional<LatestPublisher<EngineSnapshot>> publisher_;
    std::optional<Sender<TelemetryRecord>> sender_;
    bool ended_ = false;
};

brackwater::OrderTelemetry order(std::int64_t timestamp, std::uint64_t id) {
    brackwater::OrderTelemetry record;
    record.timestamp = timestamp;
    record.coin = "BTC";
    record.event = "placed";
    record.order_id = id;
    record.order_type = "ioc";
    return record;
}

TEST(TelemetryWriter, OneRowSetPerSecondFromTheNewestChangedSnapshot) {
    WriterRig rig;
    rig.publish(1'000'000, 1.0);
    rig.settle();
    EXPECT_TRUE(rig.heartbeat_times().empty()) << "the tick is not due yet";

    rig.pass(1s);
    EXPECT_EQ(rig.heartbeat_times(), (std::vector<std::int64_t>{1'000'000}));

    rig.publish(2'000'000, 2.0);
    rig.publish(3'000'000, 3.0);
    rig.pass(1s);
    rig.pass(1s);  // nothing published since: nothing written

    EXPECT_EQ(rig.heartbeat_times(), (std::vector<std::int64_t>{1'000'000, 3'000'000}));
    EXPECT_EQ(rig.indicator_times(), (std::vector<std::int64_t>{1'000'000, 3'000'000}));
    EXPECT_EQ(rig.signal_rows(), 2u);
    auto curve = rig.store().equity_curve(0);
    ASSERT_TRUE(curve);
    EXPECT_EQ(curve->view(), R"([{"ts":1000000,"equity":1.0},{"ts":3000000,"equity":3.0}])");
}

TEST(TelemetryWriter, SnapshotWithoutATimeIsSkippedAndNotLookedAtAgain) {
    WriterRig rig;
    rig.publish(0, 5.0);
    rig.pass(1s);
    rig.pass(1s);
    EXPECT_TRUE(rig.heartbeat_times().empty());
    EXPECT_TRUE(rig.indicator_times().empty());
    EXPECT_EQ(rig.signal_rows(), 0u);

    rig.publish(7, 5.0);
    rig.pass(1s);
    EXPECT_EQ(rig.heartbeat_times(), (std::vector<std::int64_t>{7}));
}

TEST(TelemetryWriter, StalledWriterCatchesUpWithOneSetForAnUnchangedSnapshot) {
    WriterRig rig;
    rig.publish(11, 1.0);
    rig.pass(5s);  // five ticks fall due at once
    EXPECT_EQ(rig.heartbeat_times(), (std::vector<std::int64_t>{11}));

    rig.publish(12, 1.0);
    rig.pass(1s);
    EXPECT_EQ(rig.heartbeat_times(), (std::vector<std::int64_t>{11, 12}));
}

// Orders and indicators of another layout make those inserts fail, so their WARNs show the
// order in which the writer handled a record and a tick that were ready together.
TEST(TelemetryWriter, RecordBeforeTickAndAFailedInsertDoesNotStopTheOthers) {
    WriterRig rig({"CREATE TABLE orders (timestamp BIGINT)", "CREATE TABLE indicators (timestamp BIGINT)"});
    platform::log::Capture log;
    rig.publish(21, 1.0);
    // The tick falls due before the record arrives; both are ready when the writer next runs.
    rig.advance_without_running(1s);
    rig.send(order(20, 1));
    rig.settle();

    std::vector<std::string> warnings;
    for (const auto& record : log.records()) {
        if (record.level == platform::log::Level::Warn) {
            EXPECT_EQ(record.target, "tarnwell_app::telemetry_writer");
            EXPECT_TRUE(record.field("error").has_value() && !record.field("error")->empty());
            warnings.push_back(record.message);
        }
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{"failed to write order telemetry", "failed to write indicators"}));
    EXPECT_EQ(rig.heartbeat_times(), (std::vector<std::int64_t>{21}));
    EXPECT_EQ(rig.signal_rows(), 1u);
}

TEST(TelemetryWriter, QueuedRecordsAreStoredAfterTheEngineIsGoneThenItEnds) {
    WriterRig rig;
    rig.send(order(1, 0));
    rig.send(brackwater::ClosedTrade{5, 9, brackwater::Direction::Long, 100.0, 101.0, 0.1, 10.0, 0.1, 0.01,
                                     "StopLoss", std::nullopt, std::nullopt, "BTC"});
    rig.send(order(2, 18446744073709551615ull));
    rig.publish(30, 1.0);  // published after the last tick: not stored
    rig.drop_engine();
    rig.settle();
    EXPECT_TRUE(rig.ended());
    EXPECT_TRUE(rig.heartbeat_times().empty());

    const auto orders = rig.read_closed("SELECT timestamp, order_id FROM orders");
    ASSERT_EQ(orders.rows.size(), 2u);
    EXPECT_EQ(orders.rows[0], (std::vector<db::testing::Cell>{std::int64_t{1}, std::string("0")}));
    EXPECT_EQ(orders.rows[1],
              (std::vector<db::testing::Cell>{std::int64_t{2}, std::string("18446744073709551615")}));
    const auto trades = rig.read_closed("SELECT exit_time, direction, setup_pattern FROM trades");
    ASSERT_EQ(trades.rows.size(), 1u);
    EXPECT_EQ(trades.rows[0],
              (std::vector<db::testing::Cell>{std::int64_t{9}, std::string("long"), db::testing::Null{}}));
}

// A record that arrives just as a tick falls due completes the wait that lost the race; it must
// still be stored.
TEST(TelemetryWriter, RecordArrivingAsATickFallsDueIsNotLost) {
    WriterRig rig;
    rig.publish(21, 1.0);
    for (std::int64_t i = 0; i < 3; ++i) {
        rig.advance_without_running(1s);
        rig.send(order(100 + i, 1));
        rig.settle();
    }
    rig.drop_engine();
    rig.settle();
    EXPECT_TRUE(rig.ended());
    EXPECT_EQ(rig.heartbeat_times(), (std::vector<std::int64_t>{21}));
    const auto orders = rig.read_closed("SELECT timestamp FROM orders");
    EXPECT_EQ(orders.rows.size(), 3u);
}

brackwater::ClosedTrade closed_trade(std::int64_t exit_time) {
    return brackwater::ClosedTrade{exit_time - 5, exit_time, brackwater::Direction::Short, 100.0, 99.0, 0.1, 10.0,
                                   0.1, 0.01, "TrailingStop", std::nullopt, std::nullopt, "BTC"};
}

std::vector<std::int64_t> exit_times(db::Database& store) {
    std::vector<std::int64_t> out;
    auto rows = store.trade_log(100);
    EXPECT_TRUE(rows) << rows.message();
    if (!rows) return out;
    for (const auto& row : nlohmann::json::parse(rows->view())) out.push_back(row["exit_time"].get<std::int64_t>());
    return out;
}

// A closed trade the store refuses waits; once too many wait the oldest is dropped with an
// ERROR that names it. The end of the writer loses none: those still waiting when the process
// ends are reported one by one.
TEST(TelemetryWriter, WaitingClosedTradesAreBoundedAndEveryLossIsNamed) {
    WriterRig rig({"CREATE TABLE trades (exit_time BIGINT)"}, 2);
    platform::log::Capture log;
    for (std::int64_t exit_time : {101, 102, 103}) {
        rig.send(closed_trade(exit_time));
        rig.settle();
    }
    rig.pass(1s);

    EXPECT_EQ(log.with_message("failed to write closed trade").size(), 1u) << "one WARN per spell of failures";
    const auto dropped = log.with_message("closed trade dropped: too many waiting for the store");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].level, platform::log::Level::Error);
    EXPECT_EQ(dropped[0].field("exit_time"), "101");
    EXPECT_EQ(dropped[0].field("direction"), "short");

    rig.drop_engine();
    rig.settle();
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.store().waiting_trade_count(), 2u);
    rig.store().give_up_waiting_trades();
    EXPECT_EQ(rig.store().waiting_trade_count(), 0u);
    std::vector<std::string> lost;
    for (const auto& record : log.with_message("closed trade not stored: the process ended first")) {
        EXPECT_EQ(record.level, platform::log::Level::Error);
        lost.push_back(record.field("exit_time").value_or(""));
    }
    EXPECT_EQ(lost, (std::vector<std::string>{"102", "103"}));
}

// Telemetry and closed trades played into a store whose disk fills up, then frees again. Runs
// in a child process of its own (the limit is the process's).
void play_disk_full() {
    WriterRig rig;
    platform::log::Capture log;
    for (std::int64_t second = 1; second <= 3; ++second) {
        rig.publish(second * 1'000'000, 100.0 + static_cast<double>(second));
        rig.pass(1s);
    }
    rig.send(closed_trade(1'000));
    rig.settle();
    const std::vector<std::int64_t> stored_before{1'000'000, 2'000'000, 3'000'000};
    ASSERT_EQ(rig.heartbeat_times(), stored_before);

    db::testing::FileSizeLimit limit(rig.largest_file() + 2'048);
    for (std::int64_t second = 4; second <= 12; ++second) {
        rig.publish(second * 1'000'000, 100.0 + static_cast<double>(second));
        if (second == 8) rig.send(closed_trade(2'000));
        rig.pass(1s);
    }
    EXPECT_TRUE(log.contains(platform::log::Level::Warn, "history store closed after a storage failure"));
    EXPECT_TRUE(log.contains(platform::log::Level::Warn, "failed to write heartbeat"));
    // The dashboard's reads answer while the disk is full, from what the file holds.
    auto during = rig.heartbeat_times();
    EXPECT_TRUE(std::includes(during.begin(), during.end(), stored_before.begin(), stored_before.end()));
    EXPECT_TRUE(rig.store().stats()) << "statistics answer too";
    rig.send(closed_trade(3'000));
    rig.pass(1s);

    limit.lift();
    rig.pass(db::ReopenSchedule::longest_wait);
    rig.publish(40'000'000, 140.0);
    rig.pass(1s);

    EXPECT_EQ(exit_times(rig.store()), (std::vector<std::int64_t>{3'000, 2'000, 1'000}));
    const auto after = rig.heartbeat_times();
    EXPECT_TRUE(std::includes(after.begin(), after.end(), stored_before.begin(), stored_before.end()));
    EXPECT_EQ(after.back(), 40'000'000) << "writes work again";
    EXPECT_TRUE(log.with_message("closed trade dropped: too many waiting for the store").empty());

    rig.drop_engine();
    rig.settle();
    const auto trades = rig.read_closed("SELECT exit_time FROM trades ORDER BY exit_time");
    EXPECT_EQ(trades.rows.size(), 3u) << "each closed trade once, on the file";
}

TEST(TelemetryWriterDiskFull, NoCrashReadsAnswerAndNoClosedTradeIsLost) {
    db::testing::run_in_child(&play_disk_full);
}

// Stopping the engine is a likely answer to a full disk: the closed trades that wait outlive
// the engine runs, and are written in the order they closed once the disk frees, with no
// engine running then.
void play_engine_stops_while_trades_wait() {
    WriterRig rig;
    platform::log::Capture log;
    rig.send(closed_trade(1'000));
    rig.settle();
    {
        db::testing::FileSizeLimit limit(rig.wal_size());
        rig.send(closed_trade(2'000));
        rig.settle();
        rig.drop_engine();
        rig.settle();
        ASSERT_TRUE(rig.ended());
        rig.pass(db::ReopenSchedule::longest_wait);

        rig.start_engine();
        rig.send(closed_trade(3'000));
        rig.pass(1s);
        rig.drop_engine();
        rig.settle();
        ASSERT_TRUE(rig.ended());
        rig.pass(db::ReopenSchedule::longest_wait);
    }
    EXPECT_TRUE(log.contains(platform::log::Level::Warn, "failed to write closed trade"));
    rig.pass(db::ReopenSchedule::longest_wait);

    for (const auto& record : log.records()) {
        EXPECT_NE(record.level, platform::log::Level::Error) << record.message;
    }
    const auto trades = rig.read_closed("SELECT exit_time FROM trades");
    EXPECT_EQ(trades.rows, (std::vector<std::vector<db::testing::Cell>>{
                               {std::int64_t{1'000}}, {std::int64_t{2'000}}, {std::int64_t{3'000}}}))
        << "each once, in the order they closed, on the file";
}

TEST(TelemetryWriterDiskFull, ClosedTradesWaitingWhenTheEngineStopsAreStoredOnceTheDiskFrees) {
    db::testing::run_in_child(&play_engine_stops_while_trades_wait);
}

}  // namespace
}  // namespace tarnwell
