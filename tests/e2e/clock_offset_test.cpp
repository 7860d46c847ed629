// The tarnwell executable with its wall clock a minute off the exchange's (libfaketime in the
// child alone; its monotonic clock left alone): ahead, it still takes the fill of the entry it
// sent right after its start, and its stop fires near the 1 % stop; behind, an exit whose fill
// message never arrives is stored at the price its reply gave, on the exchange's clock.
// Stepped back while flat, it enters as it would without the step, and its heartbeat goes on.

#include "tests/e2e/app_fixture.hpp"
#include "tests/e2e/executable_fixture.hpp"
#include "tests/e2e/store_rows.hpp"

#include "tests/support/exchange_messages.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace e2e {
namespace {

using test_support::SessionLeg;

constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

std::map<std::string, std::string> wall_clock_off_by(const std::string& seconds) {
    return {{"LD_PRELOAD", kFakeTime}, {"FAKETIME", seconds}, {"DONT_FAKE_MONOTONIC", "1"}};
}

// The child's wall clock offset by what `file` holds ("+0", "-60"), read again every second.
std::map<std::string, std::string> wall_clock_from(const std::filesystem::path& file) {
    return {{"LD_PRELOAD", kFakeTime},
            {"FAKETIME_TIMESTAMP_FILE", file.string()},
            {"FAKETIME_CACHE_DURATION", "1"},
            {"DONT_FAKE_MONOTONIC", "1"}};
}

std::uint64_t wall_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

class ClockOffsetTest : public ExecutableFixture {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kFakeTime)) GTEST_SKIP() << "libfaketime missing: run scripts/setup";
        ExecutableFixture::SetUp();
    }

    // Stops the engine and the application, so that the store holds everything.
    void stop(test_support::ChildProcess& app) {
        app.write_line(R"({"command":"stop_bot","args":{}})");
        ASSERT_TRUE(app.wait_for_line("engine shut down cleanly"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        app.close_input();
        EXPECT_EQ(app.wait(), 0);
    }
};

TEST_F(ClockOffsetTest, AMinuteAheadTheEntryRightAfterTheStartIsTakenAndTheStopFiresNearOnePercent) {
    // A fill of the account from before the start: history, never this engine's.
    test_support::messages::Fill old;
    old.coin = kCoin;
    old.px = "95000.0";
    old.sz = "0.01000";
    old.side = "B";
    old.time = wall_ms() - 30'000;
    old.dir = "Open Long";
    old.oid = 1;
    old.tid = 1;
    exchange_.set_fill_history(test_support::messages::user_fills(account_, true, {old})["fills"]);

    auto app = launch(wall_clock_off_by("+60"));
    const auto played = session(sweep_session({{.sim_minutes = 6.0, .move_bps = -170.0, .noise_bps = 0.0, .bursts = true}}), 13);
    app->write_line(start_command());
    ASSERT_TRUE(app->wait_for_line("reply: ok null")) << testing::PrintToString(app->lines());
    player_->play(played);
    ASSERT_TRUE(app->wait_for_line("entry filled by the exchange's reply", std::chrono::milliseconds(kAfterOffsetMs + 5'000)))
        << testing::PrintToString(app->lines());
    player_->finish();
    ASSERT_TRUE(test_support::eventually([&] { return !player_->position().has_value(); }, std::chrono::seconds(10)));
    stop(*app);
    for (const auto& line : app->lines()) {
        EXPECT_EQ(line.find("reconciliation: adopted exchange position"), std::string::npos) << line;
        EXPECT_EQ(line.find("stuck in"), std::string::npos) << line;
        EXPECT_EQ(line.find("orphan"), std::string::npos) << line;
    }

    const auto fills = player_->fills();
    ASSERT_EQ(fills.size(), 2u);
    const auto trades = query_rows(database(), "SELECT entry_price, exit_price, exit_reason, entry_time <= exit_time "
                                               "FROM trades");
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_DOUBLE_EQ(std::stod(trades[0][0]), fills[0].price);
    EXPECT_EQ(trades[0][2], "stop_loss");
    EXPECT_EQ(trades[0][3], "true");
    // The stop is 1 % below the entry (leverage 10); a fall of 1.7 % in 6 s leaves it little room.
    const double move = std::stod(trades[0][1]) / std::stod(trades[0][0]) - 1.0;
    EXPECT_LT(move, -0.009);
    EXPECT_GT(move, -0.0125);
}

TEST_F(ClockOffsetTest, AMinuteBehindAnExitWithItsFillLostIsStoredAtItsReplysPrice) {
    player_->set_position(test_support::SessionPosition{0.02, 97'000.5});
    auto app = launch(wall_clock_off_by("-60"));
    const auto played = session({{.sim_minutes = 12.0, .noise_bps = 0.3, .trade_scale = 0.08, .trade_rate = 2.0},
                                 {.sim_minutes = 6.0, .move_bps = -170.0, .noise_bps = 0.0, .bursts = true}},
                                33);
    app->write_line(start_command());
    ASSERT_TRUE(app->wait_for_line("adopting existing exchange position on startup"))
        << testing::PrintToString(app->lines());
    ASSERT_TRUE(app->wait_for_line("reply: ok null"));
    player_->delay_next_fill(FillKind::Exit, std::nullopt);
    player_->play(played);
    ASSERT_TRUE(app->wait_for_line("exit IOC accepted by exchange", std::chrono::seconds(40)))
        << testing::PrintToString(app->lines());
    // Its wait for the fill message runs on the engine's clock: 5 s, not 65 s.
    EXPECT_TRUE(app->wait_for_line("trade stored as its reply gave it", std::chrono::seconds(20)));
    player_->finish();
    stop(*app);
    for (const auto& line : app->lines()) {
        EXPECT_EQ(line.find("stuck in"), std::string::npos) << line;
        EXPECT_EQ(line.find("ghost"), std::string::npos) << line;
    }

    const auto fills = player_->fills();
    ASSERT_EQ(fills.size(), 1u);
    const auto trades = query_rows(database(), "SELECT exit_reason, entry_time <= exit_time, exit_price FROM trades");
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(trades[0][0], "stop_loss");
    EXPECT_EQ(trades[0][1], "true");  // both times on the exchange's clock
    EXPECT_DOUBLE_EQ(std::stod(trades[0][2]), fills[0].price);
}

class WallClockStepTest : public ClockOffsetTest, public ::testing::WithParamInterface<int> {};

TEST_P(WallClockStepTest, SteppedBackWhileFlatItNeitherDelaysTheEntryNorStopsTheHeartbeat) {
    const int step = GetParam();
    {
        const auto offset_file = dir_ / "faketime";
        std::ofstream(offset_file) << "+0\n";
        auto app = launch(wall_clock_from(offset_file));
        const auto played = session(sweep_session({{.sim_minutes = 6.0, .move_bps = -170.0, .noise_bps = 0.0, .bursts = true}}), 13);
        app->write_line(start_command());
        ASSERT_TRUE(app->wait_for_line("reply: ok null")) << testing::PrintToString(app->lines());
        const auto played_at = std::chrono::steady_clock::now();
        player_->play(played);
        ASSERT_TRUE(app->wait_for_line("Engine warmed up", std::chrono::seconds(30)));
        std::ofstream(offset_file) << step << "\n";  // seconds
        const auto stepped_at = std::chrono::steady_clock::now();

        // The entry comes when it comes without a step; heartbeats come at most 30 s apart,
        // watched until 40 s after the step.
        std::vector<std::chrono::steady_clock::time_point> heartbeats{stepped_at};
        bool entered = false;
        bool step_logged = false;
        const auto entry_due = played_at + std::chrono::milliseconds(kAfterOffsetMs + 5'000);
        const auto watched_until = stepped_at + std::chrono::seconds(40);
        while (std::chrono::steady_clock::now() < std::max(entry_due, watched_until)) {
            const auto line = app->read_line(std::chrono::seconds(1));
            if (!line) continue;
            if (line->find("INFO") != std::string::npos && line->find("heartbeat") != std::string::npos) {
                heartbeats.push_back(std::chrono::steady_clock::now());
            }
            if (line->find("entry filled by the exchange's reply") != std::string::npos) {
                EXPECT_LT(std::chrono::steady_clock::now(), entry_due);
                entered = true;
            }
            std::smatch logged_step;
            if (std::regex_search(*line, logged_step, std::regex("wall clock stepped.*step_ms=(-?\\d+)"))) {
                EXPECT_NEAR(std::stod(logged_step[1]), step * 1'000.0, 1'500.0) << *line;
                step_logged = true;
            }
        }
        EXPECT_TRUE(entered) << testing::PrintToString(app->lines());
        EXPECT_TRUE(step_logged);
        heartbeats.push_back(std::chrono::steady_clock::now());
        for (std::size_t i = 1; i < heartbeats.size(); ++i) {
            EXPECT_LE(heartbeats[i] - heartbeats[i - 1], std::chrono::seconds(32)) << "between heartbeats " << i;
        }
        player_->finish();
        ASSERT_TRUE(test_support::eventually([&] { return !player_->position().has_value(); }, std::chrono::seconds(20)));
        stop(*app);
    }
}

INSTANTIATE_TEST_SUITE_P(BackAMinuteAndAnHour, WallClockStepTest, ::testing::Values(-60, -3600));

}  // namespace
}  // namespace e2e
