// The same session with the exchange misbehaving: the WebSocket cut mid-session, every answer
// held back while the entry goes out, an exit answered with an error. The engine must come
// through with one position, one closed trade and the store in order.

#include "tests/e2e/app_fixture.hpp"
#include "tests/e2e/store_rows.hpp"

#include "platform/log/capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace e2e {
namespace {

using nlohmann::json;
using test_support::SessionLeg;

class FaultTest : public AppFixture {
protected:
    std::size_t trade_subscriptions() const {
        std::size_t count = 0;
        for (const auto& subscription : exchange_.subscriptions()) {
            if (subscription.subscription.value("type", "") == "trades") ++count;
        }
        return count;
    }
};

TEST_F(FaultTest, DroppedStreamRejectedExitAndStalledEntry) {
    platform::log::Capture capture;
    start_engine();
    const std::size_t warmup_queries = info_requests("candleSnapshot").size();
    ASSERT_EQ(trade_subscriptions(), 1u);

    std::map<std::uint64_t, std::function<void()>> faults;
    // Mid-warm-up the exchange cuts every connection without a close frame.
    faults[6'000] = [&] { exchange_.server().drop_connections(); };
    // From the wick on, every HTTP answer is held back 2.5 s: the entry order among them.
    faults[kWickOffsetMs] = [&] { exchange_.server().set_reply_delay(std::chrono::milliseconds(2'500)); };
    // The first exit is refused; the engine must try again.
    faults[kAfterOffsetMs] = [&] {
        exchange_.server().set_reply_delay(std::chrono::milliseconds(0));
        player_->reject_next_order("Order could not immediately match against any resting orders. asset=0");
    };
    const auto played = session(
        sweep_session({{.sim_minutes = 6.0, .move_bps = -170.0, .noise_bps = 0.0, .bursts = true},
                       {.sim_minutes = 4.0, .move_bps = -20.0, .noise_bps = 0.0, .bursts = true}}),
        97'000.5, 21);
    player_->play(played, faults);
    ASSERT_TRUE(test_support::eventually([&] { return player_->position().has_value(); },
                                         std::chrono::milliseconds(kAfterOffsetMs + 5'000)))
            << recent_signals();
    player_->finish();
    EXPECT_TRUE(test_support::eventually([&] { return !player_->position().has_value(); }, std::chrono::seconds(10)));

    // Reconnected and subscribed again, and the candles missed while away were asked for.
    EXPECT_EQ(trade_subscriptions(), 2u);
    EXPECT_GT(info_requests("candleSnapshot").size(), warmup_queries);
    EXPECT_FALSE(capture.with_message("exit IOC rejected by exchange").empty());
    stop_engine();

    const auto orders = order_actions();
    ASSERT_EQ(orders.size(), 3u);  // entry, refused exit, exit
    EXPECT_FALSE(orders[0]["orders"][0]["r"].get<bool>());
    EXPECT_TRUE(orders[1]["orders"][0]["r"].get<bool>());
    EXPECT_TRUE(orders[2]["orders"][0]["r"].get<bool>());
    for (const auto& action : exchange_.actions()) EXPECT_EQ(action.signer, agent_);
    const auto fills = player_->fills();
    ASSERT_EQ(fills.size(), 2u);

    const auto titles = notification_titles();
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_TRUE(titles[0].starts_with("BTC LONG entry filled")) << titles[0];
    EXPECT_TRUE(titles[1].starts_with("BTC LONG exit | ")) << titles[1];

    close_app();
    const auto trades = query_rows(database_file_, "SELECT entry_price, exit_price, size_btc, exit_reason FROM trades");
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_DOUBLE_EQ(std::stod(trades[0][0]), fills[0].price);
    EXPECT_DOUBLE_EQ(std::stod(trades[0][1]), fills[1].price);
    EXPECT_DOUBLE_EQ(std::stod(trades[0][2]), fills[0].size);
    EXPECT_EQ(trades[0][3], "stop_loss");
    const auto order_rows = query_rows(database_file_, "SELECT event FROM orders ORDER BY timestamp, rowid");
    std::vector<std::string> events;
    for (const auto& row : order_rows) events.push_back(row[0]);
    EXPECT_EQ(std::count(events.begin(), events.end(), "entry_filled"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "exit_filled"), 1);
    EXPECT_TRUE(capture.with_message("event handler failed").empty());
}

}  // namespace
}  // namespace e2e
