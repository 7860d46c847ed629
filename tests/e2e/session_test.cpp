// One user's day against the fake exchange: the engine starts from the page's command, warms
// up on the scripted market, goes long on a liquidity sweep, and leaves by its take-profit, its
// trailing stop and its stop; afterwards the store holds what happened, the exchange saw only
// the agent's signatures, and the push service heard of every entry and exit.

#include "tests/e2e/app_fixture.hpp"
#include "tests/e2e/store_rows.hpp"

#include "platform/log/capture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace e2e {
namespace {

using nlohmann::json;
using test_support::SessionLeg;

class SessionTest : public AppFixture {};

TEST_F(SessionTest, EntersOnASweepAndExitsByTakeProfitTrailingStopAndStop) {
    platform::log::Capture capture;
    struct Run {
        const char* name;
        std::vector<SessionLeg> exit_legs;
        const char* exit_reason;  // the trades row's stored reason
    };
    const std::vector<Run> runs{
        // A straight rally past the take-profit (320 bps at leverage 10).
        {"take profit", {{.sim_minutes = 8.0, .move_bps = 400.0, .noise_bps = 0.0, .bursts = true}}, "take_profit"},
        // A rally that arms the trailing stop, then a pull-back into it.
        {"trailing stop",
         {{.sim_minutes = 4.0, .move_bps = 35.0, .noise_bps = 0.0, .bursts = true},
          {.sim_minutes = 4.0, .move_bps = -45.0, .noise_bps = 0.0, .bursts = true}},
         "trailing_stop"},
        // A sell-off through the stop.
        {"stop", {{.sim_minutes = 6.0, .move_bps = -170.0, .noise_bps = 0.0, .bursts = true}}, "stop_loss"},
    };

    double price = 97'000.5;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        prepare_start(price);
        start_engine();
        const auto played = session(sweep_session(run.exit_legs), price, 11 + (&run - runs.data()));
        player_->play(played);
        // The entry fills while the setup persists, before the exit legs begin.
        ASSERT_TRUE(test_support::eventually([&] { return player_->position().has_value(); },
                                             std::chrono::milliseconds(kAfterOffsetMs + 5'000)))
            << recent_signals();
        EXPECT_TRUE(position_state_becomes("open", std::chrono::seconds(2)));
        player_->finish();
        EXPECT_TRUE(test_support::eventually([&] { return !player_->position().has_value(); }, std::chrono::seconds(10)));
        EXPECT_TRUE(position_state_becomes("no_position", std::chrono::seconds(2)));
        stop_engine();
        price = player_->mid();
    }

    // One IOC buy and one reduce-only IOC sell per run, each signed by the agent.
    const auto actions = exchange_.actions();
    ASSERT_FALSE(actions.empty());
    for (const auto& action : actions) EXPECT_EQ(action.signer, agent_);
    const auto orders = order_actions();
    ASSERT_EQ(orders.size(), 2 * runs.size());
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const auto& placed = orders[i]["orders"][0];
        const bool entry = i % 2 == 0;
        EXPECT_EQ(placed["b"].get<bool>(), entry);
        EXPECT_EQ(placed["r"].get<bool>(), !entry);
        EXPECT_EQ(placed["a"], 0);
        EXPECT_EQ(placed["t"], json({{"limit", {{"tif", "Ioc"}}}}));
        EXPECT_TRUE(placed.contains("c"));
    }
    const auto fills = player_->fills();
    ASSERT_EQ(fills.size(), 2 * runs.size());

    // Each entry and each exit was announced.
    const auto titles = notification_titles();
    ASSERT_EQ(titles.size(), 2 * runs.size());
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const char* expected = i % 2 == 0 ? "BTC LONG entry filled" : "BTC LONG exit | ";
        EXPECT_TRUE(titles[i].starts_with(expected)) << titles[i];
    }
    for (const auto& request : push_.requests()) {
        EXPECT_EQ(request.target, "/tarnwell-e2e");
        EXPECT_EQ(request.header("Authorization"), "Bearer e2e-token");
    }

    close_app();
    const auto trades = query_rows(database_file_,
                                   "SELECT direction, entry_price, exit_price, pnl, exit_reason, setup_pattern, coin "
                                   "FROM trades ORDER BY exit_time");
    ASSERT_EQ(trades.size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i].name);
        EXPECT_EQ(trades[i][0], "long");
        EXPECT_DOUBLE_EQ(std::stod(trades[i][1]), fills[2 * i].price);
        EXPECT_DOUBLE_EQ(std::stod(trades[i][2]), fills[2 * i + 1].price);
        EXPECT_EQ(trades[i][4], runs[i].exit_reason);
        EXPECT_EQ(trades[i][5], "sweep_reversal");
        EXPECT_EQ(trades[i][6], "BTC");
    }
    EXPECT_GT(std::stod(trades[0][3]), 0.0);
    EXPECT_LT(std::stod(trades[2][3]), 0.0);
    const double take_profit_move = std::stod(trades[0][2]) / std::stod(trades[0][1]) - 1.0;
    EXPECT_GT(take_profit_move, 0.0300);

    const auto order_rows =
        query_rows(database_file_, "SELECT event, side, order_type, pattern FROM orders ORDER BY timestamp, rowid");
    std::vector<std::string> events;
    for (const auto& row : order_rows) events.push_back(row[0]);
    const std::vector<std::string> one_trade{"placed", "entry_filled", "exit_placed", "exit_filled"};
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < runs.size(); ++i) expected.insert(expected.end(), one_trade.begin(), one_trade.end());
    EXPECT_EQ(events, expected);

    // The one-second rows of the warmed-up engine; the signal rows saw the setup it took.
    const auto indicators = query_rows(database_file_, "SELECT count(*) FROM indicators");
    const auto signals =
        query_rows(database_file_, "SELECT count(*), count(*) FILTER (WHERE pattern = 'sweep_reversal') FROM signal");
    const auto heartbeats = query_rows(database_file_,
                                       "SELECT count(*), count(DISTINCT timestamp), count(*) FILTER (WHERE warmed_up), "
                                       "count(*) FILTER (WHERE position_state = 'open') FROM heartbeat");
    EXPECT_GT(std::stoi(indicators[0][0]), 60);
    EXPECT_GT(std::stoi(signals[0][0]), 60);
    EXPECT_GT(std::stoi(signals[0][1]), 0);
    EXPECT_GT(std::stoi(heartbeats[0][0]), 3);
    EXPECT_EQ(heartbeats[0][0], heartbeats[0][1]);
    EXPECT_GT(std::stoi(heartbeats[0][2]), 60);
    EXPECT_GT(std::stoi(heartbeats[0][3]), 0);
    EXPECT_TRUE(capture.with_message("event handler failed").empty());
}

}  // namespace
}  // namespace e2e
