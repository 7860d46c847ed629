/*
 * Checks how the swing tracker folds observed values into one high and one low per bar, and how
 * two trackers are compared for divergence. Values arrive through observe, and close_bar turns
 * them into a bar that highs() and lows() expose, with back(0) the newest. The table then builds a
 * price tracker and an indicator tracker from bar lists and asks the first whether it diverges
 * from the second.
 */
#include "core/primitives/swing_tracker.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brackwater {
namespace {

struct Bar {
    double low;
    double high;
};

// The midpoint goes in last, so a tracker that kept the latest value instead of the extremes would
// give wrong bars.
SwingTracker tracker_of(const std::vector<Bar>& bars) {
    SwingTracker t(10);
    for (const auto& bar : bars) {
        t.observe(bar.high);
        t.observe(bar.low);
        t.observe((bar.low + bar.high) / 2.0);
        t.close_bar();
    }
    return t;
}

TEST(SwingTracker, BarHighsAndLowsArePushedOnClose) {
    SwingTracker t(10);
    t.observe(5.0);
    t.observe(7.0);
    t.observe(4.0);
    t.close_bar();
    ASSERT_EQ(t.highs().len(), 1u);
    EXPECT_EQ(t.highs().back(0), 7.0);
    EXPECT_EQ(t.lows().back(0), 4.0);

    t.close_bar();  // nothing observed since the last close
    EXPECT_EQ(t.highs().len(), 1u);
    EXPECT_EQ(t.lows().len(), 1u);

    t.observe(-3.0);  // a single value is the bar's high and low
    t.close_bar();
    EXPECT_EQ(t.highs().back(0), -3.0);
    EXPECT_EQ(t.lows().back(0), -3.0);
}

TEST(SwingTracker, DivergenceTable) {
    struct Case {
        const char* name;
        std::vector<Bar> price;
        std::vector<Bar> indicator;
        bool expected;
    };
    // In the last row the newest two bars have price lows 10 then 9 and indicator lows 1 then 2,
    // so they diverge; measured from the first bar, price would show neither a lower low nor a
    // higher high.
    const std::vector<Case> cases = {
        {"one bar each", {{10, 12}}, {{1, 2}}, false},
        {"one indicator bar", {{10, 12}, {9, 11}}, {{1, 2}}, false},
        {"lower low against higher low", {{10, 12}, {9, 11}}, {{1, 3}, {2, 2.5}}, true},
        {"lower low against lower low", {{10, 12}, {9, 11}}, {{2, 3}, {1, 2.5}}, false},
        {"lower low against equal low", {{10, 12}, {9, 11}}, {{1, 3}, {1, 2.5}}, false},
        {"higher high against lower high", {{10, 12}, {11, 13}}, {{1, 3}, {0.5, 2}}, true},
        {"higher high against higher high", {{10, 12}, {11, 13}}, {{1, 3}, {1.5, 4}}, false},
        {"equal high against lower high", {{10, 12}, {11, 12}}, {{1, 3}, {0.5, 2}}, false},
        {"only the last two bars count", {{5, 20}, {10, 12}, {9, 11}}, {{0, 9}, {1, 3}, {2, 2.5}}, true},
    };
    for (const auto& c : cases) {
        const SwingTracker price = tracker_of(c.price);
        const SwingTracker indicator = tracker_of(c.indicator);
        EXPECT_EQ(price.diverges_from(indicator), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace brackwater
