// The tarnwell executable (headless) killed with SIGKILL while it writes its one-second rows,
// then started again on the same data: the database opens, every row the application had
// already shown as stored is still there, and the new engine adopts the position the exchange
// still reports and later closes it.

#include "tests/e2e/executable_fixture.hpp"
#include "tests/e2e/store_rows.hpp"

#include <gtest/gtest.h>

#include <set>

namespace e2e {
namespace {

using nlohmann::json;
using test_support::SessionLeg;

class RestartTest : public ExecutableFixture {};

TEST_F(RestartTest, KilledDuringWritesThenRestartedAdoptsThePosition) {
    player_->set_position(test_support::SessionPosition{0.02, 97'000.5});
    const SessionLeg calm{.sim_minutes = 40.0, .move_bps = -2.0, .noise_bps = 0.3, .trade_scale = 0.08, .trade_rate = 2.0};

    // First life: warm up, write a few seconds of rows, read some back, die mid-write.
    std::set<std::string> shown;
    {
        auto first = launch();
        const auto played = session({calm}, 31);
        first->write_line(start_command());
        ASSERT_TRUE(first->wait_for_line("adopting existing exchange position on startup"))
            << testing::PrintToString(first->lines());
        ASSERT_TRUE(first->wait_for_line("reply: ok null"));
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
    second->write_line(start_command());
    ASSERT_TRUE(second->wait_for_line("adopting existing exchange position on startup"))
        << testing::PrintToString(second->lines());
    ASSERT_TRUE(second->wait_for_line("reply: ok null"));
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
