// The tarnwell executable taking the exchange's order replies at their word while the fill
// messages come late, never, or while the process is frozen: an entry filled by its reply is
// guarded by its stop at once, and an exit filled by its reply is stored at its price, with no
// ghost close and no orphan fill.

#include "tests/e2e/app_fixture.hpp"
#include "tests/e2e/executable_fixture.hpp"
#include "tests/e2e/store_rows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <signal.h>

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr double kTakerFee = 0.000432;

class OrderReplyTest : public ExecutableFixture {
protected:
    // Stops the engine and the application, so that the store holds everything.
    void stop(test_support::ChildProcess& app) {
        app.write_line(R"({"command":"stop_bot","args":{}})");
        ASSERT_TRUE(app.wait_for_line("engine shut down cleanly"));
        std::this_thread::sleep_for(1500ms);
        app.close_input();
        EXPECT_EQ(app.wait(), 0);
    }

    static void expect_no_guesswork(const test_support::ChildProcess& app) {
        for (const auto& line : app.lines()) {
            EXPECT_EQ(line.find("ghost"), std::string::npos) << line;
            EXPECT_EQ(line.find("orphan"), std::string::npos) << line;
            EXPECT_EQ(line.find("silent fill detected"), std::string::npos) << line;
        }
    }

    // The one stored trade, priced by the exchange's fills: entry and exit price, and the
    // result after both taker fees.
    void expect_trade_of(const SessionFill& entry, const SessionFill& exit, double entry_price) {
        const auto trades = query_rows(database(), "SELECT entry_price, exit_price, size_btc, pnl, exit_reason, "
                                                   "entry_time, exit_time FROM trades");
        ASSERT_EQ(trades.size(), 1u);
        EXPECT_DOUBLE_EQ(std::stod(trades[0][0]), entry_price);
        EXPECT_DOUBLE_EQ(std::stod(trades[0][1]), exit.price);
        EXPECT_DOUBLE_EQ(std::stod(trades[0][2]), exit.size);
        const double gross = (exit.price - entry_price) * exit.size * (entry.buy ? 1.0 : -1.0);
        const double fees = kTakerFee * exit.size * (entry_price + exit.price);
        EXPECT_NEAR(std::stod(trades[0][3]), gross - fees, 1e-6);
        EXPECT_EQ(trades[0][4], "stop_loss");
        EXPECT_LE(std::stoll(trades[0][5]), std::stoll(trades[0][6]));
    }
};

// The entry's fill message late past the 1 % stop, or lost.
class EntryFillMessageTest : public OrderReplyTest,
                             public ::testing::WithParamInterface<std::optional<std::chrono::milliseconds>> {};

TEST_P(EntryFillMessageTest, TheEntryFilledByItsReplyIsStoppedNearOnePercent) {
    const auto delay = GetParam();
    auto app = launch();
    const auto played = session(sweep_session({{.sim_minutes = 6.0, .move_bps = -170.0, .noise_bps = 0.0, .bursts = true},
                                               {.sim_minutes = 40.0, .noise_bps = 0.0, .trade_scale = 0.02}}),
                                13);
    app->write_line(start_command());
    ASSERT_TRUE(app->wait_for_line("reply: ok null")) << testing::PrintToString(app->lines());
    player_->delay_next_fill(FillKind::Entry, delay);
    player_->play(played);
    ASSERT_TRUE(test_support::eventually([&] { return !player_->fills().empty(); },
                                         std::chrono::milliseconds(kAfterOffsetMs + 5'000)))
        << testing::PrintToString(app->lines());
    // Out within seconds of the fall; had the engine waited for the message, after it.
    ASSERT_TRUE(test_support::eventually([&] { return player_->fills().size() == 2; }, 50s))
        << testing::PrintToString(app->lines());
    // The late message, when it comes, is matched to the entry it belongs to.
    if (delay) {
        EXPECT_TRUE(app->wait_for_line("entry fill message came after its position closed", *delay + 5s));
    }
    player_->finish();
    stop(*app);
    expect_no_guesswork(*app);

    const auto fills = player_->fills();
    ASSERT_EQ(fills.size(), 2u);
    ASSERT_TRUE(fills[0].entry);
    expect_trade_of(fills[0], fills[1], fills[0].price);
    // The stop is 1 % below the entry (leverage 10); a fall of 1.7 % in 6 s leaves it little room.
    const double move = fills[1].price / fills[0].price - 1.0;
    EXPECT_LT(move, -0.009);
    EXPECT_GT(move, -0.0125);
    // Entered when the exchange filled the entry, not when anything noticed it later.
    const auto entry_time = query_rows(database(), "SELECT entry_time FROM trades");
    EXPECT_NEAR(static_cast<double>(std::stoll(entry_time[0][0]) / 1000), static_cast<double>(fills[0].time_ms), 2'000.0);
}

INSTANTIATE_TEST_SUITE_P(LateOrLost, EntryFillMessageTest,
                         ::testing::Values(std::optional<std::chrono::milliseconds>(35s), std::nullopt),
                         [](const auto& info) { return info.param ? std::string("Late35s") : std::string("Lost"); });

// The exit's fill message lost, or read only after the process was frozen (SIGSTOP) between
// the exit's acceptance and its fill, for longer than the exit's position check waits.
class ExitFillMessageTest : public OrderReplyTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ExitFillMessageTest, TheExitFilledByItsReplyIsStoredAtItsPrice) {
    const bool frozen = GetParam();
    player_->set_position(test_support::SessionPosition{0.02, 97'000.5});
    auto app = launch();
    const auto played = session({{.sim_minutes = 12.0, .noise_bps = 0.3, .trade_scale = 0.08, .trade_rate = 2.0},
                                 {.sim_minutes = 6.0, .move_bps = -170.0, .noise_bps = 0.0, .bursts = true},
                                 {.sim_minutes = 20.0, .noise_bps = 0.0, .trade_scale = 0.02}},
                                33);
    app->write_line(start_command());
    ASSERT_TRUE(app->wait_for_line("adopting existing exchange position on startup"))
        << testing::PrintToString(app->lines());
    ASSERT_TRUE(app->wait_for_line("reply: ok null"));
    player_->delay_next_fill(FillKind::Exit, frozen ? std::optional(1'500ms) : std::nullopt);
    player_->play(played);
    ASSERT_TRUE(app->wait_for_line("exit IOC accepted by exchange", 40s)) << testing::PrintToString(app->lines());
    if (frozen) {
        ASSERT_EQ(::kill(app->pid(), SIGSTOP), 0);
        std::this_thread::sleep_for(15s);  // past the exit's 10 s position check and the fill's arrival
        ASSERT_EQ(::kill(app->pid(), SIGCONT), 0);
        EXPECT_TRUE(app->wait_for_line("exit fill message", 10s)) << testing::PrintToString(app->lines());
    } else {
        EXPECT_TRUE(app->wait_for_line("trade stored as its reply gave it", 10s)) << testing::PrintToString(app->lines());
    }
    player_->finish();
    stop(*app);
    expect_no_guesswork(*app);

    const auto fills = player_->fills();
    ASSERT_EQ(fills.size(), 1u);
    ASSERT_FALSE(fills[0].entry);
    SessionFill entry;
    entry.buy = true;
    expect_trade_of(entry, fills[0], 97'000.5);
    EXPECT_LT(std::stod(query_rows(database(), "SELECT pnl FROM trades")[0][0]), -10.0);
}

INSTANTIATE_TEST_SUITE_P(LostOrFrozen, ExitFillMessageTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("Frozen") : std::string("Lost"); });

}  // namespace
}  // namespace e2e
