// The tarnwell executable (headless) killed with SIGKILL while it writes its one-second rows,
// then started again on the same data: the database opens, every row the application had
// already shown as stored is still there, and the new engine adopts the position the exchange
// still reports and later closes it. And the same executable ended by SIGTERM, SIGINT or SIGHUP:
// the orderly end that closing the window gives, a second signal ending it at once.

#include "tests/e2e/executable_fixture.hpp"
#include "tests/e2e/store_rows.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>

#include <sys/resource.h>
#include <unistd.h>

namespace e2e {
namespace {

using nlohmann::json;
using test_support::ChildProcess;
using test_support::SessionLeg;

class RestartTest : public ExecutableFixture {
protected:
    // Starts the engine, which takes over the position the exchange reports.
    static void start_adopting(ChildProcess& app) {
        app.write_line(start_command());
        ASSERT_TRUE(app.wait_for_line("adopting existing exchange position on startup"))
            << testing::PrintToString(app.lines());
        ASSERT_TRUE(app.wait_for_line("reply: ok null"));
    }
};

// The file-size limit of a running process: a full disk for its next writes. The child must
// ignore SIGXFSZ, so that a write past it fails with EFBIG instead of ending it.
void limit_file_size(pid_t pid, rlim_t bytes) {
    const rlimit limit{bytes, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
}

struct EndSignal {
    int number;
    const char* name;
};
constexpr EndSignal kEndSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

// Ignored here, so ignored in the children spawned after it (a spawn keeps ignored signals).
class SignalTest : public RestartTest {
protected:
    void SetUp() override {
        RestartTest::SetUp();
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    void TearDown() override {
        std::signal(SIGXFSZ, previous_);
        RestartTest::TearDown();
    }

    // A fresh executable whose adopted position the market takes to its stop while the disk is
    // full: the closed trade waits in the store.
    void launch_with_waiting_trade(std::unique_ptr<ChildProcess>& app) {
        std::filesystem::remove_all(dir_ / "data");
        player_->set_position(test_support::SessionPosition{0.02, 97'000.5});
        app = launch();
        const auto played = session({{.sim_minutes = 4.0, .noise_bps = 0.3, .trade_scale = 0.08, .trade_rate = 2.0},
                                     {.sim_minutes = 6.0, .move_bps = -170.0, .noise_bps = 0.0, .bursts = true}},
                                    33);
        ASSERT_NO_FATAL_FAILURE(start_adopting(*app));
        limit_file_size(app->pid(), 1);
        player_->play(played);
        player_->finish();
        ASSERT_TRUE(app->wait_for_line("failed to write closed trade")) << testing::PrintToString(app->lines());
        ASSERT_FALSE(player_->position().has_value());
    }

    // The lines of the orderly end, in order: the signal, the engine's end, any trade lost.
    static std::vector<std::string> ending_lines(const ChildProcess& app) {
        std::vector<std::string> ending;
        for (const auto& line : app.lines()) {
            if (line.find("ending on a signal") != std::string::npos ||
                line.find("engine shut down cleanly") != std::string::npos ||
                line.find("closed trade not stored: the process ended first") != std::string::npos) {
                ending.push_back(line);
            }
        }
        return ending;
    }

private:
    void (*previous_)(int) = SIG_DFL;
};

TEST_F(RestartTest, KilledDuringWritesThenRestartedAdoptsThePosition) {
    player_->set_position(test_support::SessionPosition{0.02, 97'000.5});
    const SessionLeg calm{.sim_minutes = 40.0, .move_bps = -2.0, .noise_bps = 0.3, .trade_scale = 0.08, .trade_rate = 2.0};

    // First life: warm up, write a few seconds of rows, read some back, die mid-write.
    std::set<std::string> shown;
    {
        auto first = launch();
        const auto played = session({calm}, 31);
        ASSERT_NO_FATAL_FAILURE(start_adopting(*first));
        player_->play(played);
        std::this_thread::sleep_for(std::chrono::seconds(22));
        first->write_line(R"({"command":"get_heartbeat_history","args":{"hours":1}})");
        const auto reply = first->wait_for_line("reply: ok [");
        ASSERT_TRUE(reply);
        for (const auto& row : json::parse(reply->substr(reply->find('[')))) {
            shown.insert(std::to_string(row["ts"].get<std::int64_t>()));
        }
        // The writer stores a row a second: the next one is being written about now.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        first->kill_hard();
        player_->finish();
    }
    ASSERT_GE(shown.size(), 3u);

    // The file opens, and every row the application had shown is still there.
    const auto after_kill = query_rows(database(), "SELECT timestamp FROM heartbeat ORDER BY timestamp");
    std::set<std::string> stored;
    for (const auto& row : after_kill) stored.insert(row[0]);
    for (const auto& timestamp : shown) EXPECT_TRUE(stored.count(timestamp)) << timestamp;
    EXPECT_GE(stored.size(), shown.size());
    ASSERT_TRUE(player_->position().has_value());

    // Second life: the exchange still reports the position; the engine takes it over and
    // leaves it at its stop when the market falls.
    auto second = launch();
    const auto played = session({{.sim_minutes = 8.0, .noise_bps = 0.3, .trade_scale = 0.08, .trade_rate = 2.0},
                                 {.sim_minutes = 6.0, .move_bps = -170.0, .noise_bps = 0.0, .bursts = true}},
                                32);
    ASSERT_NO_FATAL_FAILURE(start_adopting(*second));
    player_->play(played);
    player_->finish();
    EXPECT_TRUE(test_support::eventually([&] { return !player_->position().has_value(); }, std::chrono::seconds(10)));
    second->write_line(R"({"command":"stop_bot","args":{}})");
    ASSERT_TRUE(second->wait_for_line("engine shut down cleanly"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    second->close_input();
    EXPECT_EQ(second->wait(), 0);

    const auto heartbeats = query_rows(database(), "SELECT timestamp FROM heartbeat");
    EXPECT_GT(heartbeats.size(), stored.size());
    const auto trades = query_rows(database(), "SELECT direction, entry_price, size_btc, exit_reason FROM trades");
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(trades[0][0], "long");
    EXPECT_DOUBLE_EQ(std::stod(trades[0][1]), 97'000.5);
    EXPECT_DOUBLE_EQ(std::stod(trades[0][2]), 0.02);
    EXPECT_EQ(trades[0][3], "stop_loss");
    for (const auto& action : exchange_.actions()) EXPECT_EQ(action.signer, account_);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A closed trade waits for a full disk when the signal comes: the engine is stopped, the
// trade gets its last try and, the disk still full, is named in an ERROR; the process ends
// by itself, its log written out.
// The waiting trade, disk still full: its last try fails and it is named in an ERROR.
TEST_F(SignalTest, ASignalEndsInOrderAndNamesTheWaitingTrade) {
    for (const EndSignal& signal : kEndSignals) {
        SCOPED_TRACE(signal.name);
        std::unique_ptr<ChildProcess> app;
        ASSERT_NO_FATAL_FAILURE(launch_with_waiting_trade(app));
        ASSERT_EQ(::kill(app->pid(), signal.number), 0);
        EXPECT_EQ(app->wait(), 0);
        const auto ending = ending_lines(*app);
        ASSERT_EQ(ending.size(), 3u) << testing::PrintToString(app->lines());
        EXPECT_NE(ending[0].find(std::string("signal=") + signal.name), std::string::npos) << ending[0];
        EXPECT_NE(ending[1].find("engine shut down cleanly"), std::string::npos) << ending[1];
        EXPECT_NE(ending[2].find("ERROR"), std::string::npos) << ending[2];
        EXPECT_NE(ending[2].find("coin=BTC"), std::string::npos) << ending[2];
        EXPECT_NE(ending[2].find("direction=long"), std::string::npos) << ending[2];
    }
}

// The waiting trade, the disk freed just before the signal (the store's next scheduled try is
// still ahead): the last try stores it.
TEST_F(SignalTest, ASignalEndsInOrderAndStoresTheWaitingTrade) {
    for (const EndSignal& signal : kEndSignals) {
        SCOPED_TRACE(signal.name);
        std::unique_ptr<ChildProcess> app;
        ASSERT_NO_FATAL_FAILURE(launch_with_waiting_trade(app));
        limit_file_size(app->pid(), RLIM_INFINITY);
        ASSERT_EQ(::kill(app->pid(), signal.number), 0);
        EXPECT_EQ(app->wait(), 0);
        const auto ending = ending_lines(*app);
        ASSERT_EQ(ending.size(), 2u) << testing::PrintToString(app->lines());
        EXPECT_NE(ending[1].find("engine shut down cleanly"), std::string::npos) << ending[1];
        const auto trades = query_rows(database(), "SELECT direction, exit_reason FROM trades");
        ASSERT_EQ(trades.size(), 1u);
        EXPECT_EQ(trades[0], (Row{"long", "stop_loss"}));
    }
}

// The orderly end waits for an engine start held up by the exchange; a second signal meanwhile
// ends the process at once, by that signal.
TEST_F(SignalTest, ASecondSignalEndsAtOnce) {
    for (const EndSignal& signal : kEndSignals) {
        SCOPED_TRACE(signal.name);
        auto app = launch();
        exchange_.server().set_reply_delay(std::chrono::seconds(60));
        app->write_line(start_command());
        ASSERT_TRUE(app->wait_for_line("starting engine"));
        ASSERT_EQ(::kill(app->pid(), signal.number), 0);
        ASSERT_TRUE(app->wait_for_line("ending on a signal")) << testing::PrintToString(app->lines());
        ASSERT_EQ(::kill(app->pid(), signal.number), 0);
        EXPECT_EQ(app->wait(), 128 + signal.number);
        exchange_.server().set_reply_delay(std::chrono::milliseconds(0));
    }
}

}  // namespace
}  // namespace e2e
