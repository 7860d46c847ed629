/*
 * Checks how a set of windows gathers trades and clock ticks and reports the windows that
 * complete. Volume, dollar and tick windows advance through on_trade, while time windows complete
 * only through on_tick. The set keeps a start and an accumulator per window between calls, so the
 * steps inside a test depend on their order. Completions come back in the order of the specs,
 * identified by kind and index.
 */
#include "core/primitives/window_set.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brackwater {
namespace {

// Copies the completions into a vector so that a whole list, order included, can be compared in
// one expectation.
std::vector<CompletedWindow> listed(const CompletedWindows& completed) {
    return {completed.begin(), completed.end()};
}

TEST(WindowSet, DefaultSpecsInEngineOrder) {
    const auto specs = default_windows();
    ASSERT_EQ(specs.size(), 7u);
    struct Expected {
        double threshold;
        WindowKind kind;
        std::uint8_t index;
    };
    // The index restarts at 0 for each kind, so a window is identified by kind and index together.
    // The order here matters because completions are listed in it.
    const Expected expected[] = {
        {5.0, WindowKind::Time, 0},   {30.0, WindowKind::Time, 1},       {300.0, WindowKind::Time, 2},
        {10.0, WindowKind::Volume, 0}, {50.0, WindowKind::Volume, 1},
        {1'000'000.0, WindowKind::Dollar, 0}, {100.0, WindowKind::Tick, 0},
    };
    for (std::size_t i = 0; i < specs.size(); ++i) {
        EXPECT_EQ(specs[i].threshold, expected[i].threshold) << i;
        EXPECT_EQ(specs[i].kind, expected[i].kind) << i;
        EXPECT_EQ(specs[i].index, expected[i].index) << i;
    }
    // The second argument becomes the start of every window, whatever its kind; 17 is used so that
    // a start left at zero would show.
    const WindowSet set = WindowSet::from_specs(specs, 17);
    ASSERT_EQ(set.windows().size(), 7u);
    for (const auto& w : set.windows()) {
        EXPECT_EQ(w.start, 17u);
        EXPECT_EQ(w.accumulator, 0.0);
    }
}

TEST(WindowSet, KindNames) {
    EXPECT_EQ(display_name(WindowKind::Time), "Time");
    EXPECT_EQ(display_name(WindowKind::Volume), "Volume");
    EXPECT_EQ(display_name(WindowKind::Dollar), "Dollar");
    EXPECT_EQ(display_name(WindowKind::Tick), "Tick");
}

TEST(WindowSet, VolumeCarriesExcessAndReportsOncePerTrade) {
    auto set = WindowSet::from_specs({WindowSpec{0.5, WindowKind::Volume, 0}}, 0);
    struct Step {
        double size;
        bool reports;
        double accumulator_after;
    };
    const Step steps[] = {
        {1.3, true, 1.3 - 0.5},                 // several thresholds' worth: reports once
        {0.01, true, 1.3 - 0.5 + 0.01 - 0.5},   // the carried excess reports again
        {0.01, false, 1.3 - 0.5 + 0.01 - 0.5 + 0.01},
        {0.2, true, 1.3 - 0.5 + 0.01 - 0.5 + 0.01 + 0.2 - 0.5},
    };
    // One set runs through all the steps, so the remainders build on each other: 0.8, 0.31, 0.32,
    // then 0.02. Reordering the steps changes which ones report.
    for (const auto& step : steps) {
        const auto completed = set.on_trade(step.size, 100.0);
        EXPECT_EQ(completed.size(), step.reports ? 1u : 0u) << step.size;
        EXPECT_NEAR(set.windows()[0].accumulator, step.accumulator_after, 1e-12) << step.size;
    }
}

TEST(WindowSet, DollarWindowGathersNotional) {
    auto set = WindowSet::from_specs({WindowSpec{1'000'000.0, WindowKind::Dollar, 0}}, 0);
    // 9 at 100,000 gathers 900,000, short of the threshold. The next trade adds 120,000, which
    // completes the window and leaves 20,000 over.
    EXPECT_TRUE(set.on_trade(9.0, 100'000.0).empty());
    const auto completed = set.on_trade(2.0, 60'000.0);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0], (CompletedWindow{WindowKind::Dollar, 0}));
    EXPECT_DOUBLE_EQ(set.windows()[0].accumulator, 900'000.0 + 120'000.0 - 1'000'000.0);
}

TEST(WindowSet, TickReportsOnHundredthTradeAndRestarts) {
    auto set = WindowSet::from_specs({WindowSpec{100.0, WindowKind::Tick, 0}}, 0);
    // The size of 5.0 must not count, since a tick window adds one per trade. The second round
    // shows that the count begins again from zero.
    for (int round = 0; round < 2; ++round) {
        for (int i = 1; i <= 100; ++i) {
            const auto completed = set.on_trade(5.0, 1.0);
            EXPECT_EQ(completed.size(), i == 100 ? 1u : 0u) << round << " " << i;
        }
        EXPECT_EQ(set.windows()[0].accumulator, 0.0);
    }
}

TEST(WindowSet, TimeWindowsReportOnTicksOnly) {
    auto set = WindowSet::from_specs(default_windows(), 0);
    // Times are in microseconds, so the 5.0 threshold of the first time window is 5,000,000 here.
    constexpr std::uint64_t t0 = 1'700'000'000'000'000;

    // Start 0: the first tick completes every time window, in order.
    auto completed = set.on_tick(t0);
    EXPECT_EQ(listed(completed), (std::vector<CompletedWindow>{
                                     {WindowKind::Time, 0}, {WindowKind::Time, 1}, {WindowKind::Time, 2}}));
    // One microsecond short of five seconds. That nothing completes also shows the first tick
    // moved the start to t0 itself, not to one threshold after the old start.
    EXPECT_TRUE(set.on_tick(t0 + 4'999'999).empty());
    EXPECT_EQ(listed(set.on_tick(t0 + 5'000'000)),
              (std::vector<CompletedWindow>{{WindowKind::Time, 0}}));
    // A clock that went back reads as no time passed.
    EXPECT_TRUE(set.on_tick(t0 - 60'000'000).empty());
    // The backward tick must leave the start at the last completion; moving it back would make the
    // next window complete too early.
    EXPECT_EQ(set.windows()[0].start, t0 + 5'000'000);

    // Trades never complete a time window.
    for (int i = 0; i < 3; ++i) {
        for (const auto& c : set.on_trade(1.0, 1.0)) {
            EXPECT_NE(c.kind, WindowKind::Time);
        }
    }
}

TEST(WindowSet, MixedTradeListsCompletionsInWindowOrder) {
    auto set = WindowSet::from_specs(default_windows(), 0);
    // These 99 trades add up to 0.099 units and 9.9 of notional, below every threshold, and bring
    // the tick window to one short of 100. The large trade then adds 1,500,000 of notional and is
    // the hundredth tick.
    for (int i = 0; i < 99; ++i) {
        EXPECT_TRUE(set.on_trade(0.001, 100.0).empty()) << i;
    }
    // 50 units at 30,000: both volume windows, the dollar window and the tick window.
    EXPECT_EQ(listed(set.on_trade(50.0, 30'000.0)),
              (std::vector<CompletedWindow>{{WindowKind::Volume, 0},
                                            {WindowKind::Volume, 1},
                                            {WindowKind::Dollar, 0},
                                            {WindowKind::Tick, 0}}));
}

TEST(WindowSet, MoreCompletionsThanInlineRoomKeepOrder) {
    // Seven windows with the same kind and threshold complete on one trade, so only the index
    // tells them apart and any change of order shows.
    std::vector<WindowSpec> specs;
    for (std::uint8_t i = 0; i < 7; ++i) {
        specs.push_back({1.0, WindowKind::Tick, i});
    }
    auto set = WindowSet::from_specs(specs, 0);
    const auto completed = set.on_trade(1.0, 1.0);
    ASSERT_EQ(completed.size(), 7u);
    for (std::uint8_t i = 0; i < 7; ++i) {
        EXPECT_EQ(completed[i], (CompletedWindow{WindowKind::Tick, i}));
    }
}

}  // namespace
}  // namespace brackwater
