/*
 * Pins down the stop rules by feeding literal prices to two free functions, compute_stop for the
 * initial stop and update_trailing_stop for the trail, without building a Strategy. The first is
 * checked with a table of cases around an entry of 100, where 1 bps is 0.01 and expected stops can
 * be worked out by hand. The trailing tests pass one Position through successive prices, so each
 * step depends on the best price, flags and stop left by the step before it. Log records taken by
 * a capture show how often activation and tightening are announced.
 */
#include "core/strategy/stops.hpp"
#include "platform/log/capture.hpp"
#include "tests/strategy/strategy_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brackwater {
namespace {

using namespace testing_support;

SweepOutput sweep_at(double price, bool active = true, bool tradeable = true) {
    SweepOutput sweep;
    sweep.sweep_price = price;
    sweep.sweep_active = active;
    sweep.sweep_tradeable = tradeable;
    return sweep;
}

// The distance is taken from the entry, and the wider trend distance applies only when the trade
// goes with the trend: a long in an up trend stops at 100 - 2.20 = 97.8, while one against a down
// trend keeps 100 - 1.00 = 99.0.
TEST(ComputeStop, DistanceByTrendAndSweep) {
    // Only the two stop distances are changed here, to 0.50 and 1.10 from an entry of 100.
    StrategyConfig leverage_20 = leverage_10();
    leverage_20.stop_bps = 50.0;
    leverage_20.trend_stop_bps = 110.0;
    struct Case {
        const char* name;
        StrategyConfig config;
        Direction direction;
        TrendFilter trend;
        SweepOutput sweep;
        double expected;
    };
    const std::vector<Case> cases = {
        {"long ranging", leverage_10(), Direction::Long, TrendFilter::Ranging, {}, 99.0},
        {"short ranging", leverage_10(), Direction::Short, TrendFilter::Ranging, {}, 101.0},
        {"long with the up trend", leverage_10(), Direction::Long, TrendFilter::StructuralUp, {}, 97.8},
        {"short with the down trend", leverage_10(), Direction::Short, TrendFilter::StructuralDown, {}, 102.2},
        {"long against the down trend", leverage_10(), Direction::Long, TrendFilter::StructuralDown, {}, 99.0},
        {"short against the up trend", leverage_10(), Direction::Short, TrendFilter::StructuralUp, {}, 101.0},
        {"sweep inside the stop", leverage_20, Direction::Long, TrendFilter::Ranging, sweep_at(99.6), 99.5},
        {"sweep beyond the stop", leverage_20, Direction::Long, TrendFilter::Ranging, sweep_at(99.4), 99.35},
        {"sweep above a short", leverage_20, Direction::Short, TrendFilter::Ranging, sweep_at(100.6), 100.65},
        {"untradeable sweep ignored", leverage_20, Direction::Long, TrendFilter::Ranging,
         sweep_at(99.0, true, false), 99.5},
        {"inactive sweep ignored", leverage_20, Direction::Long, TrendFilter::Ranging, sweep_at(99.0, false, true),
         99.5},
    };
    for (const Case& c : cases) {
        // A sweep places the stop 0.05 past its price, but can only widen it: 99.4 gives 99.35,
        // whereas 99.6 would give 99.55 and so the plain 99.5 stays. The tight tolerance also
        // shows that the 0.05 is not scaled by the sweep price, as 5 bps of 99.4 would be 0.0497.
        EXPECT_NEAR(compute_stop(c.config, 100.0, c.direction, c.sweep, c.trend), c.expected, 1e-9) << c.name;
    }
}

class TrailingStopTest : public testing::Test {
protected:
    // Uses the default TrailingConfig, so the thresholds and trail distances expected below follow
    // its defaults and must change with them.
    void trade(Position& p, double price) { update_trailing_stop(TrailingConfig{}, price, p); }

    // googletest builds a new fixture for each test, so the record counts start from zero.
    platform::log::Capture capture_;
};

TEST_F(TrailingStopTest, LongActivatesAtTenBpsAndFollowsNewHighs) {
    Position p = long_at_100();
    // At 9 bps in favor the high is already recorded, but the stop stays where it was.
    trade(p, 100.09);
    EXPECT_EQ(p.hwm, 100.09);
    EXPECT_EQ(p.current_stop, 99.0);
    EXPECT_FALSE(p.trailing_active);

    trade(p, 100.11);
    EXPECT_TRUE(p.trailing_active);
    EXPECT_FALSE(p.trailing_tightened);
    EXPECT_EQ(p.trail_distance_bps, 10.0);
    EXPECT_DOUBLE_EQ(p.current_stop, 100.11 * (1 - 0.001));
    const auto activated = capture_.with_message("trailing stop ACTIVATED");
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated[0].target, "brackwater::strategy::stops");
    EXPECT_EQ(activated[0].level, platform::log::Level::Info);
    EXPECT_EQ(activated[0].field("favorable_bps"), "11.0");
    EXPECT_EQ(activated[0].field("trail_distance_bps"), "10.0");
    // Prices are logged with one decimal, so the stop of 100.00989 appears as 100.0.
    EXPECT_EQ(activated[0].field("current_stop"), "100.0");
    EXPECT_EQ(activated[0].field("hwm"), "100.1");

    // Back below the high: neither the high nor the stop moves.
    const double stop = p.current_stop;
    trade(p, 100.05);
    EXPECT_EQ(p.hwm, 100.11);
    EXPECT_EQ(p.current_stop, stop);

    // A new high moves the stop by the trail.
    trade(p, 100.3);
    EXPECT_EQ(p.hwm, 100.3);
    // At 30 bps in favor the trail is still 10 bps, which gives 100.3 - 0.1003 = 100.1997.
    EXPECT_DOUBLE_EQ(p.current_stop, 100.3 - 10.0 * 100.3 / 10'000.0);
}

TEST_F(TrailingStopTest, OneLargeMoveActivatesAndTightensTogether) {
    Position p = long_at_100();
    // A jump of 60 bps passes both thresholds in one call, so the stop must come from the
    // tightened 5 bps: 100.6 - 0.0503 = 100.5497.
    trade(p, 100.6);
    EXPECT_TRUE(p.trailing_active);
    EXPECT_TRUE(p.trailing_tightened);
    EXPECT_EQ(p.trail_distance_bps, 5.0);
    EXPECT_DOUBLE_EQ(p.current_stop, 100.6 * (1 - 0.0005));
    EXPECT_EQ(capture_.with_message("trailing stop ACTIVATED").size(), 1u);
    const auto tightened = capture_.with_message("trailing stop TIGHTENED");
    ASSERT_EQ(tightened.size(), 1u);
    EXPECT_EQ(tightened[0].field("trail_distance_bps"), "5.0");
    EXPECT_EQ(tightened[0].field("favorable_bps"), "60.0");

    // Tightening happens once.
    trade(p, 100.8);
    EXPECT_EQ(capture_.with_message("trailing stop TIGHTENED").size(), 1u);
    EXPECT_DOUBLE_EQ(p.current_stop, 100.8 - 5.0 * 100.8 / 10'000.0);
}

// For a short, hwm holds the lowest price seen and the stop sits above it: 99.85 + 0.09985 =
// 99.94985. The bounce to 99.9 changes neither.
TEST_F(TrailingStopTest, ShortTracksTheLowAndOnlyMovesDown) {
    Position p = short_at_100();
    trade(p, 99.85);
    EXPECT_TRUE(p.trailing_active);
    EXPECT_EQ(p.hwm, 99.85);
    EXPECT_DOUBLE_EQ(p.current_stop, 99.85 + 10.0 * 99.85 / 10'000.0);

    const double stop = p.current_stop;
    trade(p, 99.9);
    EXPECT_EQ(p.hwm, 99.85);
    EXPECT_EQ(p.current_stop, stop);

    trade(p, 99.7);
    EXPECT_DOUBLE_EQ(p.current_stop, 99.7 + 10.0 * 99.7 / 10'000.0);
}

TEST_F(TrailingStopTest, NeverLoosensAStopAlreadyTighterThanTheTrail) {
    Position p = long_at_100();
    p.current_stop = 100.05;
    trade(p, 100.11);  // trail candidate 100.01
    EXPECT_TRUE(p.trailing_active);
    EXPECT_EQ(p.current_stop, 100.05);

    Position s = short_at_100();
    s.current_stop = 99.9;
    trade(s, 99.85);  // trail candidate 99.94985
    EXPECT_TRUE(s.trailing_active);
    EXPECT_EQ(s.current_stop, 99.9);
}

// Reconciliation can adopt a position before any trade; a price of 0 would otherwise make a
// short's best price 0 and drag its stop there.
TEST_F(TrailingStopTest, PriceNotAboveZeroChangesNothing) {
    for (double price : {0.0, -1.0}) {
        Position p = short_at_100();
        const Position before = p;
        trade(p, price);
        // Comparing the whole Position also catches a change to a flag or trail distance, not just
        // to the stop.
        EXPECT_EQ(p, before) << price;
    }
    EXPECT_TRUE(capture_.records().empty());
}

}  // namespace
}  // namespace brackwater
