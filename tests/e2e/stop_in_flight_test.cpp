// The tarnwell executable stopped right after its exit went out to the exchange, by stop_bot or
// SIGTERM, the exchange's reply prompt or slow: the trade the exit closes is stored. A reply
// slower than the end of the process may wait leaves the order named in an ERROR, and the next
// engine start takes the account as the exchange reports it.

#include "tests/e2e/executable_fixture.hpp"
#include "tests/e2e/store_rows.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace e2e {
namespace {

using nlohmann::json;
using test_support::ChildProcess;

struct StopCase {
    const char* name;
    bool by_signal;  // SIGTERM, else stop_bot
    std::chrono::milliseconds reply_delay;
};

constexpr StopCase kStopCases[] = {
    {"stop_bot, prompt reply", false, std::chrono::milliseconds(0)},
    {"stop_bot, slow reply", false, std::chrono::milliseconds(800)},
    {"SIGTERM, prompt reply", true, std::chrono::milliseconds(0)},
    {"SIGTERM, slow reply", true, std::chrono::milliseconds(800)},
};

class StopInFlightTest : public ExecutableFixture {
protected:
    // A fresh executable adopts a long position that the market then takes to its stop; returns
    // the exit's client order id as soon as the exit reaches the exchange, before its reply.
    std::string run_to_exit(std::unique_ptr<ChildProcess>& app, std::chrono::milliseconds reply_delay) {
        std::filesystem::remove_all(dir_ / "data");
        player_->set_position(test_support::SessionPosition{0.02, 97'000.5});
        app = launch();
        const auto played = session({{.sim_minutes = 4.0, .noise_bps = 0.3, .trade_scale = 0.08, .trade_rate = 2.0},
                                     {.sim_minutes = 6.0, .move_bps = -170.0, .noise_bps = 0.0, .bursts = true}},
                                    34);
        app->write_line(start_command());
        EXPECT_TRUE(app->wait_for_line("adopting existing exchange position on startup"));
        EXPECT_TRUE(app->wait_for_line("reply: ok null"));
        exchange_.server().set_reply_delay(reply_delay);
        const std::size_t earlier = exchange_.server().requests().size();
        player_->play(played);
        std::string cloid;
        EXPECT_TRUE(test_support::eventually([&] { return !(cloid = exit_cloid(earlier)).empty(); },
                                             std::chrono::seconds(30)))
            << testing::PrintToString(app->lines());
        return cloid;
    }

    // The client order id of the first exit among the requests after the first `earlier`,
    // empty before one has come.
    std::string exit_cloid(std::size_t earlier) {
        const auto requests = exchange_.server().requests();
        for (std::size_t i = earlier; i < requests.size(); ++i) {
            const auto& request = requests[i];
            if (request.target != "/exchange") continue;
            const json body = json::parse(request.body, nullptr, false);
            if (!body.is_object() || !body.contains("action")) continue;
            const json& action = body["action"];
            if (action.value("type", "") != "order" || !action.contains("orders")) continue;
            for (const json& order : action["orders"]) {
                if (order.value("r", false)) return order.value("c", "?");
            }
        }
        return {};
    }

    // Asks the running application for its trade log until it holds a trade.
    static bool trade_logged(ChildProcess& app) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            app.write_line(R"({"command":"get_trade_log","args":{"limit":10}})");
            const auto reply = app.read_line_starting("reply: ");
            if (!reply) return false;
            if (reply->find("stop_loss") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

TEST_F(StopInFlightTest, AStopRightAfterTheExitStoresItsTrade) {
    for (const StopCase& stop : kStopCases) {
        SCOPED_TRACE(stop.name);
        std::unique_ptr<ChildProcess> app;
        ASSERT_FALSE(run_to_exit(app, stop.reply_delay).empty());
        if (stop.by_signal) {
            ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
        } else {
            app->write_line(R"({"command":"stop_bot","args":{}})");
            ASSERT_TRUE(app->wait_for_line("engine shut down cleanly")) << testing::PrintToString(app->lines());
            EXPECT_TRUE(trade_logged(*app)) << testing::PrintToString(app->lines());
            app->close_input();
        }
        EXPECT_EQ(app->wait(), 0);
        player_->finish();
        exchange_.server().set_reply_delay(std::chrono::milliseconds(0));
        EXPECT_FALSE(player_->position().has_value());

        const auto trades = query_rows(database(), "SELECT direction, entry_price, size_btc, exit_reason FROM trades");
        EXPECT_EQ(trades, (std::vector<Row>{{"long", "97000.5", "0.02", "stop_loss"}}))
            << testing::PrintToString(app->lines());
    }
}

// The reply takes longer than the 3 s the end of the process waits for the engine.
TEST_F(StopInFlightTest, AReplyTooSlowForTheEndNamesTheOrderAndTheNextStartTakesTheAccount) {
    std::unique_ptr<ChildProcess> app;
    const std::string cloid = run_to_exit(app, std::chrono::seconds(6));
    ASSERT_FALSE(cloid.empty());
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    EXPECT_EQ(app->wait(), 0);
    std::vector<std::string> named;
    for (const auto& line : app->lines()) {
        if (line.find("ERROR") != std::string::npos && line.find("cloid=" + cloid) != std::string::npos) {
            named.push_back(line);
        }
    }
    ASSERT_EQ(named.size(), 1u) << testing::PrintToString(app->lines());
    EXPECT_NE(named[0].find("order=exit"), std::string::npos) << named[0];
    EXPECT_NE(named[0].find("awaiting=reply"), std::string::npos) << named[0];

    // The exchange filled the exit after all: the next start finds no position to adopt.
    player_->finish();
    ASSERT_TRUE(test_support::eventually([&] { return !player_->position().has_value(); }, std::chrono::seconds(10)));
    exchange_.server().set_reply_delay(std::chrono::milliseconds(0));
    auto next = launch();
    next->write_line(start_command());
    ASSERT_TRUE(next->wait_for_line("reply: ok null")) << testing::PrintToString(next->lines());
    for (const auto& line : next->lines()) EXPECT_EQ(line.find("adopting existing exchange position"), std::string::npos);
    next->close_input();
    EXPECT_EQ(next->wait(), 0);
}

}  // namespace
}  // namespace e2e
