#include "core/processors/liquidity_sweep.hpp"

#include "tests/processors_book/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace brackwater {
namespace {

using sweep::SweepKind;
using testing::Near;

constexpr double kVolPercentile = 0.5;

struct Tape {
    SweepProcessor sweep;
    std::uint64_t t = testing::kDayStart;

    bool trade(double price, double size, double oi_delta = 0.0) {
        return sweep.update(testing::buy(t += 1'000, price, size), oi_delta, kVolPercentile);
    }
};

// Bars of 0.75 and 0.25 in turn, each closed by one trade, all at 100: bar volumes vary, so
// their deviation is not 0, and the range is 100..100 with no new extreme for 9 bars.
void warm_up(Tape& tape, int bars = 10) {
    for (int i = 0; i < bars; ++i) {
        EXPECT_FALSE(tape.trade(100.0, i % 2 == 0 ? 0.75 : 0.25));
    }
}

// Mean and deviation of the closed bars' volumes, as the exponentially weighted statistics
// with alpha 2/31 give them.
std::pair<double, double> bar_volume_stats(const std::vector<double>& volumes) {
    const double a = 2.0 / 31.0;
    double mean = volumes.front();
    double variance = 0.0;
    for (std::size_t i = 1; i < volumes.size(); ++i) {
        const double d = volumes[i] - mean;
        mean += a * d;
        variance = (1.0 - a) * (variance + a * d * d);
    }
    return {mean, std::sqrt(variance)};
}

TEST(SweepProcessor, DecidesABrokenRangeByReversalVolumeAndOpenInterest) {
    struct Row {
        const char* name;
        double candidate_price;                         // breaks the 100 range, size 0.75
        std::vector<std::pair<double, double>> after;   // (price, size); the last decides
        double oi_delta;
        SweepKind kind;
        Direction direction;
        double volume_since;
        double largest;
        std::vector<double> later_bars;                 // volumes of the bars the trades close
    };
    const std::vector<Row> rows{
        {"reversal, oi falling", 101.0, {{99.9, 0.25}}, -1.0, SweepKind::ReversalOiFalling,
         Direction::Short, 1.0, 0.75, {0.25}},
        {"reversal, oi steady, modest volume", 101.0, {{99.9, 0.25}}, 0.0, SweepKind::Unconfirmed,
         Direction::Flat, 1.0, 0.75, {0.25}},
        {"reversal on a large trade, oi steady", 101.0, {{99.9, 1.25}}, 0.0,
         SweepKind::ReversalOiSteady, Direction::Short, 2.0, 1.25, {1.25}},
        {"reversal on a large trade, oi rising", 101.0, {{99.9, 1.25}}, 5.0,
         SweepKind::ReversalOiSteady, Direction::Short, 2.0, 1.25, {1.25}},
        {"low swept and reclaimed", 99.0, {{100.1, 0.25}}, -1.0, SweepKind::ReversalOiFalling,
         Direction::Long, 1.0, 0.75, {0.25}},
        {"breakout holds two bars, oi rising", 101.0, {{101.5, 0.25}, {101.6, 0.75}}, 1.0,
         SweepKind::BreakoutOiRising, Direction::Flat, 1.75, 0.75, {0.25, 0.75}},
        {"breakout holds two bars, oi flat", 101.0, {{101.5, 0.25}, {101.6, 0.75}}, 0.0,
         SweepKind::Unconfirmed, Direction::Flat, 1.75, 0.75, {0.25, 0.75}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tape tape;
        warm_up(tape);
        EXPECT_FALSE(tape.trade(row.candidate_price, 0.75, row.oi_delta));
        for (std::size_t i = 0; i + 1 < row.after.size(); ++i) {
            EXPECT_FALSE(tape.trade(row.after[i].first, row.after[i].second, row.oi_delta));
        }
        EXPECT_TRUE(tape.trade(row.after.back().first, row.after.back().second, row.oi_delta));

        std::vector<double> volumes{0.75, 0.25, 0.75, 0.25, 0.75, 0.25,
                                    0.75, 0.25, 0.75, 0.25, 0.75};
        volumes.insert(volumes.end(), row.later_bars.begin(), row.later_bars.end());
        const auto [mean, sd] = bar_volume_stats(volumes);
        const double z_trade = (row.largest - mean) / sd;
        const double z_volume = (row.volume_since - mean) / sd;
        const double base =
            (1.0 - 0.3 * kVolPercentile) * std::min(std::max(z_trade, z_volume) / 3.0, 1.0);
        double confidence = 0.0;
        switch (row.kind) {
            case SweepKind::ReversalOiFalling: confidence = base; break;
            case SweepKind::ReversalOiSteady: confidence = 0.8 * base; break;
            case SweepKind::BreakoutOiRising:
                confidence = 0.6 * std::min(0.25 * z_volume, 1.0);
                break;
            case SweepKind::Unconfirmed: confidence = std::clamp(z_volume / 3.0, 0.2, 0.5); break;
        }

        const SweepOutput& out = tape.sweep.output;
        EXPECT_EQ(out.sweep_kind, static_cast<std::uint8_t>(row.kind));
        EXPECT_EQ(out.sweep_direction, row.direction);
        EXPECT_EQ(out.sweep_tradeable, row.direction != Direction::Flat);
        EXPECT_TRUE(out.sweep_active);
        EXPECT_EQ(out.sweep_price, row.candidate_price);
        EXPECT_EQ(out.bars_since_sweep, 0U);
        EXPECT_THAT(out.sweep_confidence, Near(confidence));
    }
}

TEST(SweepProcessor, NoCandidateFormsInTheFirstThreeBars) {
    Tape tape;
    EXPECT_FALSE(tape.trade(100.0, 0.125));  // range 100..100, no bar closed yet
    EXPECT_FALSE(tape.trade(100.0, 0.375));  // bar 1
    // Bar 2: breaks a high two bars old, but the cooldown still holds.
    EXPECT_FALSE(tape.trade(102.0, 0.5));
    // Bar 3: a new low three bars old: a candidate below 100. Had the 102 high formed a
    // candidate, this trade would have reversed it.
    EXPECT_FALSE(tape.trade(99.5, 0.5));
    EXPECT_EQ(tape.sweep.output.sweep_kind, sweep::kNoSweep);
    EXPECT_TRUE(tape.trade(100.2, 0.5));
    EXPECT_EQ(tape.sweep.output.sweep_price, 99.5);
}

TEST(SweepProcessor, ACandidateWaitsUntilItReversesOrTwoBarsPass) {
    Tape tape;
    warm_up(tape);
    EXPECT_FALSE(tape.trade(101.0, 0.75));   // candidate above 100
    EXPECT_FALSE(tape.trade(100.5, 0.125));  // no reversal, same bar
    EXPECT_FALSE(tape.trade(100.5, 0.125));  // bar closes: one bar waited
    EXPECT_TRUE(tape.trade(99.0, 0.125));    // reverses below 100 within the bar
    EXPECT_EQ(tape.sweep.output.sweep_price, 101.0);
}

TEST(SweepProcessor, CooldownTracksTheRangeAndAnActiveSweepLastsTenBars) {
    Tape tape;
    warm_up(tape);
    EXPECT_FALSE(tape.trade(101.0, 0.75));
    EXPECT_TRUE(tape.trade(99.9, 0.25, -1.0));  // sweep recorded at bar 12

    // Bars 13 and 14 cool down: a new high and a new low only move the range.
    EXPECT_FALSE(tape.trade(105.0, 0.75));
    EXPECT_FALSE(tape.trade(99.0, 0.25));
    EXPECT_EQ(tape.sweep.output.sweep_price, 101.0);
    // Bar 15: breaking the 105 high (set during the cooldown) forms a candidate that the next
    // trade reverses.
    EXPECT_FALSE(tape.trade(106.0, 0.75));
    EXPECT_TRUE(tape.trade(104.5, 0.25, -1.0));
    EXPECT_EQ(tape.sweep.output.sweep_price, 106.0);

    // Active for ten closed bars, without new extremes.
    for (std::uint64_t bar = 1; bar <= 10; ++bar) {
        EXPECT_FALSE(tape.trade(102.0, bar % 2 == 1 ? 0.75 : 0.25));
        EXPECT_EQ(tape.sweep.output.bars_since_sweep, bar);
        EXPECT_EQ(tape.sweep.output.sweep_active, bar < 10) << bar;
    }
    EXPECT_EQ(tape.sweep.output.bars_since_sweep, 10U);
}

}  // namespace
}  // namespace brackwater
