// The engine with the local wall clock offset from the exchange's times: trades and fills carry
// the exchange's time, ticks the local wall clock, and real time passes on the steady clock.
// Every wait must last its own length whatever the offset.

#include "core/ingestion/ws_mapping.hpp"
#include "tests/engine/engine_fixture.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace engine_test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kTick = 100'000;
constexpr std::int64_t kMinute = 60'000'000;

class ClockOffsetTest : public EngineFixture, public ::testing::WithParamInterface<std::int64_t> {
protected:
    // Real time since the scenario began; the exchange's clock reads kBegin + elapsed.
    static constexpr std::uint64_t kBegin = kT0 + 200 * kSecond;

    std::uint64_t exchange_now() const { return kBegin + elapsed; }
    std::uint64_t local_wall_now() const { return static_cast<std::uint64_t>(static_cast<std::int64_t>(exchange_now()) + GetParam()); }

    void pass(std::uint64_t us) {
        steady->advance(std::chrono::microseconds(us));
        elapsed += us;
    }
    void market_trade(double price) { trade(exchange_now(), price); }

    // Ticks every 100 ms of real time, trades at `price` alongside when given, until `done`
    // holds; the real time from the call until then.
    std::optional<std::uint64_t> wait_for(const std::function<bool()>& done, std::optional<double> price = {},
                                          std::uint64_t limit = 400 * kSecond) {
        const std::uint64_t from = elapsed;
        while (elapsed - from < limit) {
            pass(kTick);
            if (price) market_trade(*price);
            tick(local_wall_now());
            if (done()) return elapsed - from;
        }
        return std::nullopt;
    }

    void start() {
        warm_up();
        pass(kSecond);
    }
    // Puts the strategy into Entering at the engine's time, with the Enter intent queued.
    void decide_entry(Direction direction) {
        static const SpreadState spread{0.0, 100.0, 100.0, 100.0};
        static const SweepOutput sweep;
        const SetupSignal signal = setup_signal(direction);
        const std::uint64_t now = steady_us();
        if (engine->strategy().last_signal_direction() != direction) {
            engine->strategy().evaluate_entry(EntryContext{signal, spread, sweep, 100.0, now - 5 * kSecond, 1000.0, 0.0});
        }
        engine->strategy().evaluate_entry(EntryContext{signal, spread, sweep, 100.0, now, 1000.0, 0.0});
    }
    // Adopts a long at 100 (stop at 90) and trades through the stop: the exit goes out.
    void stop_out() {
        adopt(Direction::Long, 100.0, 0.5, exchange_now());
        market_trade(80.0);
    }
    bool state_is_open() const { return engine->strategy().state().is<PositionState::Open>(); }

    std::uint64_t elapsed = 0;
};

TEST_P(ClockOffsetTest, TheEntryFillRightAfterTheStartIsTheEngines) {
    // The fills subscription opens with the account's history, then reports new fills live.
    ingestion::WsMappingState mapping;
    mapping.coin = "BTC";
    std::vector<EngineEvent> mapped;
    const auto fills = [](bool snapshot, std::uint64_t time_us, std::uint64_t tid, double size) {
        return std::string(R"({"channel":"userFills","data":{"isSnapshot":)") + (snapshot ? "true" : "false") +
               R"(,"user":"0x0000000000000000000000000000000000000001","fills":[{"coin":"BTC","px":"100","sz":")" +
               std::to_string(size) + R"(","side":"B","time":)" + std::to_string(time_us / 1000) +
               R"(,"startPosition":"0","dir":"Open Long","closedPnl":"0","hash":"0xab","oid":9,"crossed":true,)"
               R"("fee":"0.01","tid":)" + std::to_string(tid) + R"(,"feeToken":"USDC"}]}})";
    };
    std::string history = fills(true, exchange_now() - 30 * kSecond, 1, 0.5);
    ingestion::map_ws_message(history, mapping, mapped);
    EXPECT_TRUE(mapped.empty()) << "a fill from before the start";

    start();
    decide_entry(Direction::Long);
    market_trade(100.0);
    ASSERT_TRUE(engine->order_manager().pending_entry());
    pass(kTick);
    std::string live = fills(false, exchange_now(), 2, engine->order_manager().pending_entry()->target_size);
    ingestion::map_ws_message(live, mapping, mapped);
    ASSERT_EQ(mapped.size(), 1u) << "the entry's own fill";
    handle(std::move(mapped[0]));
    EXPECT_TRUE(state_is_open());
}

TEST_P(ClockOffsetTest, StuckChecksWaitSixtySeconds) {
    start();
    engine->set_signal_only(true);  // no order: nothing but the stuck check ends the state
    decide_entry(Direction::Long);
    EXPECT_EQ(wait_for([&] { return engine->strategy().state().is<PositionState::NoPosition>(); }), 60 * kSecond);

    stop_out();
    ASSERT_TRUE(engine->strategy().state().is<PositionState::Exiting>());
    EXPECT_EQ(wait_for([&] { return state_is_open(); }), 60 * kSecond);
}

TEST_P(ClockOffsetTest, CooldownsCountFromTheExitFill) {
    struct Case {
        Direction next;
        std::uint64_t cooldown;
    };
    for (const Case c : {Case{Direction::Long, 30 * kSecond}, Case{Direction::Short, 120 * kSecond}}) {
        rebuild();
        elapsed = 0;
        start();
        stop_out();
        ASSERT_TRUE(engine->order_manager().pending_exit());
        pass(kTick);
        own(OrderEvent::ExitFilled{0, 80.0, 0.5, exchange_now()});
        ASSERT_TRUE(engine->strategy().state().is<PositionState::NoPosition>());
        const auto entered = wait_for([&] {
            decide_entry(c.next);
            return !engine->strategy().take_intents().empty();
        });
        EXPECT_EQ(entered, c.cooldown) << display_name(c.next);
    }
}

TEST_P(ClockOffsetTest, GracePeriodsCountFromTheLastFill) {
    start();
    decide_entry(Direction::Long);
    market_trade(100.0);
    const double target = engine->order_manager().pending_entry()->target_size;
    pass(kTick);
    own(OrderEvent::EntryFilled{0, 100.0, target / 2, exchange_now(), Direction::Long});
    EXPECT_EQ(wait_for([&] { return state_is_open(); }), 2 * kSecond) << "entry";

    rebuild();
    elapsed = 0;
    start();
    stop_out();
    pass(kTick);
    own(OrderEvent::ExitFilled{0, 80.0, 0.2, exchange_now()});
    EXPECT_EQ(wait_for([&] { return gateway->orders.size() == 2; }), 3 * kSecond) << "exit";
}

TEST_P(ClockOffsetTest, OrderChecksWaitTheirLengthFromWhenTheEngineSentTheOrder) {
    start();
    decide_entry(Direction::Long);
    market_trade(100.0);  // taken, never filled
    EXPECT_EQ(wait_for([&] { return !gateway->cancels.empty(); }), 30 * kSecond) << "entry timeout";

    rebuild();
    elapsed = 0;
    start();
    const std::uint64_t entered_at = exchange_now();
    stop_out();  // accepted, its fill lost
    EXPECT_EQ(wait_for([&] { return !gateway->position_queries.empty(); }), 10 * kSecond) << "exit check";
    // The exchange has no position: the trade is closed, both its times on the exchange's clock.
    std::optional<ClosedTrade> closed;
    for (auto& record : records()) {
        if (auto* trade = std::get_if<ClosedTrade>(&record)) closed = *trade;
    }
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->entry_time, static_cast<std::int64_t>(entered_at));
    EXPECT_GE(closed->exit_time, closed->entry_time);
    EXPECT_LE(closed->exit_time, static_cast<std::int64_t>(exchange_now()));

    rebuild();
    elapsed = 0;
    start();
    gateway->order_replies.push_back(platform::Error{"connection refused"});
    decide_entry(Direction::Long);
    market_trade(100.0);  // the entry fails: no entry decision for 30 s
    EXPECT_EQ(wait_for([&] { return engine->entry_decision_allowed(steady_us()); }, 100.0), 30 * kSecond)
        << "entry block";
}

TEST_P(ClockOffsetTest, AHeldBackExitGoesOutOnTheFirstTickAfterItsWait) {
    start();
    gateway->order_replies.push_back(platform::Error{"connection reset"});
    stop_out();            // refused
    market_trade(80.0);    // fires again at once: held back
    ASSERT_EQ(gateway->orders.size(), 1u);
    EXPECT_EQ(wait_for([&] { return gateway->orders.size() == 2; }), 100'000u);
}

INSTANTIATE_TEST_SUITE_P(LocalClock, ClockOffsetTest,
                         ::testing::Values(-5 * kMinute, -kMinute, 0, 5'000'000, kMinute, 5 * kMinute),
                         [](const ::testing::TestParamInfo<std::int64_t>& info) {
                             const std::int64_t s = info.param / 1'000'000;
                             return (s < 0 ? "behind_" : "ahead_") + std::to_string(s < 0 ? -s : s) + "s";
                         });

}  // namespace
}  // namespace engine_test
