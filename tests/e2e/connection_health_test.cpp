// The exchange's connections as the running application holds them: a freeze with a position
// open (TCP up, nothing arriving, or nothing but pongs) is noticed and the connections
// replaced, so the stop still fires; and each engine stop closes that engine's connections.

#include "tests/e2e/app_fixture.hpp"
#include "tests/e2e/store_rows.hpp"

#include "platform/log/capture.hpp"
#include "tests/support/exchange_messages.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace e2e {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;

// The exchange's steady pushes for a listed market (best bid and offer, all mids), which keep
// its connections alive while no trade happens.
class SteadyMarket {
public:
    explicit SteadyMarket(test_support::FakeExchange& exchange)
        : thread_([this, &exchange] {
              namespace messages = test_support::messages;
              while (!stopping_.load()) {
                  const auto now = std::chrono::system_clock::now().time_since_epoch();
                  const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
                  exchange.push("bbo", messages::bbo(kCoin, ms, messages::Level{"97000.0", "1.5", 3},
                                                     messages::Level{"97001.0", "2.0", 2}));
                  exchange.push("allMids", messages::all_mids({{kCoin, "97000.5"}}));
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}
    ~SteadyMarket() {
        stopping_ = true;
        thread_.join();
    }
    SteadyMarket(const SteadyMarket&) = delete;
    SteadyMarket& operator=(const SteadyMarket&) = delete;

private:
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

class ConnectionHealthTest : public AppFixture {
protected:
    ConnectionHealthTest() {
        // Time-compressed bounds, in the proportions of the real ones.
        exchange_liveness_.heartbeat = 250ms;
        exchange_liveness_.silence_limit = 600ms;
        exchange_liveness_.account_silence_limit = 1500ms;
        exchange_liveness_.write_limit = 500ms;
    }

    void exits_after_a_stalled_feed(const std::function<void(bool)>& stall);
};

// With a position open, `stall` the exchange's feed (on, then off) 0.5 s into a quiet stretch and
// lift it 3 s later: no exit can go out meanwhile, and once the replaced connections bring the
// sell-off through the stop, the exit does.
void ConnectionHealthTest::exits_after_a_stalled_feed(const std::function<void(bool)>& stall) {
    platform::log::Capture capture;
    start_engine();
    constexpr std::uint64_t kStallMs = kAfterOffsetMs + 500;
    constexpr std::uint64_t kResumeMs = kAfterOffsetMs + 3'500;
    std::size_t orders_at_resume = 0;
    std::map<std::uint64_t, std::function<void()>> faults;
    faults[kStallMs] = [&] { stall(true); };
    faults[kResumeMs] = [&] {
        orders_at_resume = order_actions().size();
        stall(false);
    };
    // Quiet while stalled and for a while after, then a sell-off through the stop.
    const auto played = session(sweep_session({{.sim_minutes = 8.0, .noise_bps = 0.0},
                                               {.sim_minutes = 6.0, .move_bps = -170.0, .noise_bps = 0.0, .bursts = true}}),
                                97'000.5, 21);
    player_->play(played, faults);
    ASSERT_TRUE(eventually([&] { return player_->position().has_value(); }, std::chrono::milliseconds(kAfterOffsetMs + 5'000)))
        << recent_signals();
    player_->finish();
    EXPECT_TRUE(eventually([&] { return !player_->position().has_value(); }, 10s));
    EXPECT_TRUE(position_state_becomes("no_position", 5s));

    EXPECT_EQ(orders_at_resume, 1u);
    const auto orders = order_actions();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_TRUE(orders[1]["orders"][0]["r"].get<bool>());
    EXPECT_FALSE(capture.with_message("WebSocket connection silent, replacing it").empty());
    EXPECT_FALSE(capture.with_message("WebSocket reconnected \u2014 backfilling missed candles").empty());
    EXPECT_TRUE(command("get_status").json()["running"].get<bool>());
    stop_engine();

    close_app();
    const auto trades = query_rows(database_file_, "SELECT exit_reason FROM trades");
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(trades[0][0], "stop_loss");
}

TEST_F(ConnectionHealthTest, AnExchangeFrozenMidPositionIsReconnectedAndTheStopStillFires) {
    exits_after_a_stalled_feed([&](bool on) { exchange_.set_silent(on); });
}

TEST_F(ConnectionHealthTest, AnExchangeAnsweringOnlyPingsMidPositionIsReconnectedAndTheStopStillFires) {
    exits_after_a_stalled_feed([&](bool on) { exchange_.set_pongs_only(on); });
}

TEST_F(ConnectionHealthTest, AfterEachStopTheExchangeHoldsOnlyThePriceFeedsSession) {
    const SteadyMarket market(exchange_);
    ASSERT_TRUE(eventually([&] { return exchange_.ws_sessions_open() == 1; }));
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        start_engine();
        // The price feed's, the market stream's and the equity reader's.
        ASSERT_TRUE(eventually([&] { return exchange_.ws_sessions_open() == 3; }));
        const auto stopped = command("stop_bot");
        ASSERT_TRUE(stopped.ok) << stopped.body;
        ASSERT_TRUE(eventually([&] { return exchange_.ws_sessions_open() == 1; }));
    }
}

}  // namespace
}  // namespace e2e
