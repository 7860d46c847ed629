/*
 * Pins the thresholds and weights of rsi_composite with one table of cases, run against a default
 * SetupConfig. Each row supplies four readings, and the shared test body compares the state, both
 * composites and the side. In these rows r1 alone picks the state, and the other readings only add
 * to a composite that r1 has opened.
 */
#include "core/engine/setups/rsi_composite.hpp"

#include <gtest/gtest.h>

namespace brackwater {
namespace {

struct RsiCase {
    const char* name;
    double r1, r5, r15, r30;
    RsiState state;
    int long_composite;
    int short_composite;
    // Equals the composite of the direction the state takes, and 0 when the state is neutral.
    int side;
};

class RsiCompositeTest : public testing::TestWithParam<RsiCase> {};

TEST_P(RsiCompositeTest, ClassifiesStateAndCountsAgreeingTimeframes) {
    const RsiCase& c = GetParam();
    const RsiComposite result = rsi_composite(c.r1, c.r5, c.r15, c.r30, SetupConfig{});
    EXPECT_EQ(result.state, c.state);
    EXPECT_EQ(result.long_composite, c.long_composite);
    EXPECT_EQ(result.short_composite, c.short_composite);
    EXPECT_EQ(result.side, c.side);
}

// In strong_oversold_weighs_two, 28 gives 2, 34 and 20 give 1 each and 36 gives nothing, so the
// long composite is 4.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, RsiCompositeTest,
    testing::Values(
        RsiCase{"extreme_oversold_weighs_three", 24.0, 50.0, 50.0, 50.0, RsiState::ExtremeOversold, 3, 0, 3},
        RsiCase{"strong_oversold_weighs_two", 28.0, 34.0, 36.0, 20.0, RsiState::Oversold, 4, 0, 4},
        RsiCase{"mild_oversold_weighs_one", 33.0, 50.0, 50.0, 50.0, RsiState::Oversold, 1, 0, 1},
        RsiCase{"exactly_35_is_neutral", 35.0, 20.0, 20.0, 20.0, RsiState::Neutral, 0, 0, 0},
        RsiCase{"exactly_65_is_neutral", 65.0, 80.0, 80.0, 80.0, RsiState::Neutral, 0, 0, 0},
        RsiCase{"just_overbought", 65.5, 50.0, 50.0, 50.0, RsiState::Overbought, 0, 1, 1},
        RsiCase{"strong_overbought_weighs_two", 72.0, 66.0, 70.0, 60.0, RsiState::Overbought, 0, 4, 4},
        RsiCase{"extreme_overbought_all_agree", 80.0, 70.0, 70.0, 70.0, RsiState::ExtremeOverbought, 0, 6, 6},
        RsiCase{"higher_timeframes_alone_count_nothing", 50.0, 20.0, 80.0, 20.0, RsiState::Neutral, 0, 0, 0},
        RsiCase{"documented_long_composite_of_five", 20.0, 30.0, 40.0, 34.0, RsiState::ExtremeOversold, 5, 0, 5}),
    [](const testing::TestParamInfo<RsiCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brackwater
