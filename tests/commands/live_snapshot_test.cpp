/*
 * Checks the JSON record made from a live engine snapshot and the command that answers with it.
 * The record tests fill an EngineSnapshot by hand, pass it through record() and compare the parsed
 * result: key order, the source of the values and the cases that become null. The command test
 * puts an engine handle into the shared state and calls through the command table, so it covers
 * the way from the publisher to the answer.
 */
#include "app/commands/dashboard/live_snapshot.hpp"
#include "tests/commands/command_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace command_tests;
using brackwater::Direction;
using brackwater::EngineSnapshot;

namespace {

// Parsed into ordered_json because the plain nlohmann json type sorts its keys, which would hide a
// change of order.
nlohmann::ordered_json record(const EngineSnapshot& snapshot) {
    return nlohmann::ordered_json::parse(tarnwell::commands::live_snapshot_json(snapshot));
}

TEST(LiveSnapshotRecord, InitialSnapshotWithKeysInOrder) {
    const auto json = record(EngineSnapshot{});
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    const std::vector<std::string> expected{
        "timestamp", "rsi14_1m",  "rsi14_5m",        "rsi14_15m",   "rsi14_30m",         "amro",
        "vpin",      "obi",       "cdm",             "wfi",         "flow_imbalance",    "smart_money",
        "volatility_regime",      "trend_filter",    "direction",   "quality",           "leading_pts",
        "position_state",         "position_direction", "entry_price", "favorable_bps", "last_price",
        "equity"};
    // Comparing the whole lists catches a missing, an extra and a moved key alike.
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(json["timestamp"], 0);
    for (const char* rsi : {"rsi14_1m", "rsi14_5m", "rsi14_15m", "rsi14_30m"}) EXPECT_EQ(json[rsi], 50.0) << rsi;
    EXPECT_EQ(json["volatility_regime"], "Low");
    EXPECT_EQ(json["trend_filter"], "Ranging");
    EXPECT_EQ(json["direction"], "Flat");
    EXPECT_EQ(json["quality"], 0);
    EXPECT_EQ(json["position_state"], "no_position");
    EXPECT_EQ(json["position_direction"], "Flat");
    // Without a position these two are null, while equity and last_price below stay plain zeros.
    EXPECT_TRUE(json["entry_price"].is_null());
    EXPECT_TRUE(json["favorable_bps"].is_null());
    EXPECT_EQ(json["equity"], 0.0);
    EXPECT_EQ(json["last_price"], 0.0);
}

TEST(LiveSnapshotRecord, ValuesComeFromTheirFields) {
    EngineSnapshot s;
    // The value lies 616 below 2^64, so a detour through a signed integer or a double would change
    // it.
    s.timestamp = 18'446'744'073'709'551'000ULL;  // unsigned 64-bit keeps its width
    s.amro.amro_value = 61.5;
    s.vpin.vpin_rolling = 0.25;
    s.obi.obi_weighted_imbalance = -0.125;
    s.cdm.cdm_momentum = 3.5;
    s.cdm.cdm_normalized = 99.0;  // not the one shown
    s.wfi.wfi_smart_flow = 0.75;
    s.wfi.wfi_retail_flow = 0.25;
    s.flow.flow_imb_1m = 0.625;
    s.vol_regime = brackwater::VolRegime::High;
    s.signal.trend_filter = brackwater::TrendFilter::StructuralUp;
    s.signal.direction = Direction::Long;
    // The setup has to exist before its amplifiers can be set through it. Both quality and
    // leading_pts are expected to show that count.
    s.signal.setup = brackwater::Setup{};
    s.signal.setup->amplifiers = 3;
    s.price = 101.0;
    s.equity = 1234.5;
    const auto json = record(s);
    EXPECT_EQ(json["timestamp"].get<std::uint64_t>(), 18'446'744'073'709'551'000ULL);
    EXPECT_EQ(json["amro"], 61.5);
    EXPECT_EQ(json["vpin"], 0.25);
    EXPECT_EQ(json["obi"], -0.125);
    EXPECT_EQ(json["cdm"], 3.5);
    EXPECT_EQ(json["wfi"], 0.75);
    // Smart flow minus retail flow: 0.75 - 0.25 = 0.5.
    EXPECT_EQ(json["smart_money"], 0.5);
    EXPECT_EQ(json["flow_imbalance"], 0.625);
    EXPECT_EQ(json["volatility_regime"], "High");
    EXPECT_EQ(json["trend_filter"], "StructuralUp");
    EXPECT_EQ(json["direction"], "Long");
    EXPECT_EQ(json["quality"], 3);
    EXPECT_EQ(json["leading_pts"], 3);
    EXPECT_EQ(json["last_price"], 101.0);
    EXPECT_EQ(json["equity"], 1234.5);
}

TEST(LiveSnapshotRecord, PositionStates) {
    struct Case {
        const char* state;
        Direction direction;
        double entry;
        double favorable;
        // An empty optional stands for an expected JSON null, here and in favorable_shown.
        std::optional<double> entry_shown;
        std::optional<double> favorable_shown;
        const char* direction_shown;
    };
    // An entry price of 0.0 is shown as null, also while entering or exiting, whereas
    // favorable_bps keeps its 0.0 there and is null just for no_position. The open rows agree with
    // the price of 101 set below: from 100 that is a move of 1 %, so 100 bps for a long and -100
    // for a short.
    const Case cases[] = {
        {"no_position", Direction::Flat, 0.0, 0.0, std::nullopt, std::nullopt, "Flat"},
        {"entering", Direction::Short, 0.0, 0.0, std::nullopt, 0.0, "Short"},
        {"open", Direction::Long, 100.0, 100.0, 100.0, 100.0, "Long"},
        {"open", Direction::Short, 100.0, -100.0, 100.0, -100.0, "Short"},
        {"exiting", Direction::Long, 0.0, 0.0, std::nullopt, 0.0, "Long"},
    };
    for (const Case& c : cases) {
        EngineSnapshot s;
        s.position_state = c.state;
        s.direction = c.direction;
        s.entry_price = c.entry;
        s.favorable_bps = c.favorable;
        s.price = 101.0;
        const auto json = record(s);
        EXPECT_EQ(json["position_state"], c.state);
        EXPECT_EQ(json["position_direction"], c.direction_shown) << c.state;
        if (c.entry_shown) {
            EXPECT_EQ(json["entry_price"], *c.entry_shown) << c.state;
        } else {
            EXPECT_TRUE(json["entry_price"].is_null()) << c.state;
        }
        if (c.favorable_shown) {
            EXPECT_EQ(json["favorable_bps"], *c.favorable_shown) << c.state;
        } else {
            EXPECT_TRUE(json["favorable_bps"].is_null()) << c.state;
        }
    }
}

TEST(LiveSnapshotRecord, NonFiniteNumbersAreNull) {
    EngineSnapshot s;
    s.rsi14_5m = std::numeric_limits<double>::quiet_NaN();
    s.equity = std::numeric_limits<double>::infinity();
    s.wfi.wfi_smart_flow = std::numeric_limits<double>::infinity();  // also makes smart_money non-finite
    s.position_state = "open";
    s.entry_price = -std::numeric_limits<double>::infinity();
    const auto json = record(s);
    // The count stays at 23: a non-finite number turns into null, and its key is not dropped.
    EXPECT_EQ(json.size(), 23u);
    for (const char* key : {"rsi14_5m", "equity", "wfi", "smart_money", "entry_price"}) {
        EXPECT_TRUE(json[key].is_null()) << key;
    }
    EXPECT_EQ(json["rsi14_1m"], 50.0);
    // The unusable entry price does not spill over. The position is open and its favorable_bps is
    // finite, so 0.0 is shown.
    EXPECT_EQ(json["favorable_bps"], 0.0);
}

class LiveSnapshotCommand : public CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        register_table();
    }
};

TEST_F(LiveSnapshotCommand, NullWithoutAnEngineAndTheLatestSnapshotWithOne) {
    EXPECT_EQ(call("get_live_snapshot").text, "null");

    // The channel starts out holding a snapshot, so a reader finds a value before the first
    // publish.
    auto snapshots = platform::runtime::make_latest(EngineSnapshot{});
    platform::runtime::BoundedChannel<tarnwell::EngineCommand> commands(16);
    // State and handle go in as parameters, not captures: a coroutine keeps its parameters in its
    // own frame, while captures live in the lambda object and could be gone after a suspension.
    io.run([](std::shared_ptr<tarnwell::AppState> state, tarnwell::EngineHandle handle) -> boost::asio::awaitable<bool> {
        auto slot = co_await state->engine.lock();
        *slot = std::move(handle);
        co_return true;
    }(state, tarnwell::EngineHandle{"BTC", std::chrono::steady_clock::now(), std::move(commands.sender),
                                    snapshots.publisher.subscribe(), false}));

    EXPECT_EQ(call("get_live_snapshot").json()["position_state"], "no_position");

    EngineSnapshot next;
    next.timestamp = 42;
    next.equity = 10.0;
    // The subscription taken earlier sees the new value, so the handle in the slot needs no
    // change.
    snapshots.publisher.publish(next);
    auto json = call("get_live_snapshot").json();
    EXPECT_EQ(json["timestamp"], 42);
    EXPECT_EQ(json["equity"], 10.0);

    // The engine gone: its last snapshot stays readable while the handle is in the slot.
    { auto gone = std::move(snapshots.publisher); }
    // The block above moved the publisher into a local and destroyed it there, so the 42 now comes
    // through the subscription alone.
    EXPECT_EQ(call("get_live_snapshot").json()["timestamp"], 42);
}

}  // namespace
