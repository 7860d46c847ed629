/*
 * Pins down the texts and the order of the engine's enums. Two helpers cast the positions 0 to
 * count - 1 to an enum and collect the text for each, so a table of expected strings checks names
 * and numbering together. Further tests cover comparisons between enumerators, states that combine
 * a kind with a direction, and optional values that are empty.
 */
#include "core/engine/enums.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

using namespace brackwater;

namespace {

// Needs enumerators numbered from 0 without gaps. The count is given by the caller and not derived
// from the enum, so a new enumerator needs a larger count and another expected text. The views are
// used after the call, so stored_text must return text that outlives it.
template <typename Enum>
std::vector<std::string_view> texts(int count) {
    std::vector<std::string_view> out;
    for (int i = 0; i < count; ++i) out.push_back(stored_text(static_cast<Enum>(i)));
    return out;
}

// Works like texts, but for the display form: StructuralUp here where the stored form is
// structural_up.
template <typename Enum>
std::vector<std::string_view> names(int count) {
    std::vector<std::string_view> out;
    for (int i = 0; i < count; ++i) out.push_back(display_name(static_cast<Enum>(i)));
    return out;
}

using Texts = std::vector<std::string_view>;

TEST(Enums, DisplayNamesByPosition) {
    EXPECT_EQ(names<Direction>(3), (Texts{"Long", "Short", "Flat"}));
    EXPECT_EQ(names<VolRegime>(3), (Texts{"Low", "Medium", "High"}));
    EXPECT_EQ(names<TrendFilter>(3), (Texts{"Ranging", "StructuralUp", "StructuralDown"}));
    EXPECT_EQ(names<SetupPattern>(4), (Texts{"ExhaustionReversal", "SmartMoneyDivergence", "SweepReversal",
                                             "CdmDivergenceReversal"}));
    EXPECT_EQ(names<Confidence>(3), (Texts{"Standard", "Medium", "High"}));
}

TEST(Enums, StoredTextsByPosition) {
    EXPECT_EQ(texts<Direction>(3), (Texts{"long", "short", "flat"}));
    EXPECT_EQ(texts<VolRegime>(3), (Texts{"low", "medium", "high"}));
    EXPECT_EQ(texts<TrendFilter>(3), (Texts{"ranging", "structural_up", "structural_down"}));
    EXPECT_EQ(texts<SetupPattern>(4), (Texts{"exhaustion_reversal", "smart_money_divergence", "sweep_reversal",
                                             "cdm_divergence_reversal"}));
    EXPECT_EQ(texts<Confidence>(3), (Texts{"standard", "medium", "high"}));
    // The scales do not share a direction: this one runs from selling to buying, while
    // SmartMoneyState runs from buying to selling. A position therefore cannot be carried over
    // from one enum to another.
    EXPECT_EQ(texts<FlowState>(5), (Texts{"heavy_selling", "selling", "balanced", "buying", "heavy_buying"}));
    EXPECT_EQ(texts<BookState>(5), (Texts{"accumulating", "lean_bid", "balanced", "lean_ask", "distributing"}));
    EXPECT_EQ(texts<SmartMoneyState>(5),
              (Texts{"strong_buying", "buying", "neutral", "selling", "strong_selling"}));
    // The two tables run in opposite directions: a swapped index shows up here first.
    EXPECT_EQ(texts<RsiState>(5),
              (Texts{"extreme_oversold", "oversold", "neutral", "overbought", "extreme_overbought"}));
    EXPECT_EQ(texts<AmroState>(3), (Texts{"overbought", "neutral", "oversold"}));
    EXPECT_EQ(texts<VpinState>(3), (Texts{"informed_buying", "neutral", "informed_selling"}));
    // Neutral comes last here, at position 4, and not in the middle as in the other five-step
    // scales that have it.
    EXPECT_EQ(texts<OiRegime>(5),
              (Texts{"new_longs", "short_covering", "new_shorts", "long_capitulation", "neutral"}));
    EXPECT_EQ(texts<LeverageRegime>(3), (Texts{"overleveraged", "neutral", "underleveraged"}));
}

// These comparisons use the order of declaration, so moving an enumerator can change the result of
// a less-than test elsewhere as well as the tables above.
TEST(Enums, OrderCarriesMeaning) {
    EXPECT_LT(RsiState::ExtremeOversold, RsiState::Oversold);
    EXPECT_LT(BookState::LeanBid, BookState::Balanced);
    EXPECT_LT(Confidence::Standard, Confidence::High);
    EXPECT_LT(CdmKind::Recovery, CdmKind::Momentum);
}

TEST(Enums, CdmAndSweepStates) {
    // Each kind is paired with both directions. The direction is appended to the text except for
    // Neutral, where both give the same text.
    const std::pair<CdmState, std::string_view> cdm[] = {
        {{CdmKind::Divergence, Direction::Long}, "divergence_long"},
        {{CdmKind::Divergence, Direction::Short}, "divergence_short"},
        {{CdmKind::Recovery, Direction::Long}, "recovery_long"},
        {{CdmKind::Recovery, Direction::Short}, "recovery_short"},
        {{CdmKind::Momentum, Direction::Long}, "momentum_long"},
        {{CdmKind::Momentum, Direction::Short}, "momentum_short"},
        {{CdmKind::Neutral, Direction::Long}, "neutral"},
        {{CdmKind::Neutral, Direction::Short}, "neutral"},
    };
    for (const auto& [state, text] : cdm) EXPECT_EQ(stored_text(state), text);

    EXPECT_EQ(stored_text(SweepState::inactive()), "inactive");
    // The kind alone decides: a leftover direction and a value of 0.9 must not make an inactive
    // state look active.
    EXPECT_EQ(stored_text(SweepState{SweepKind::Inactive, Direction::Short, 0.9}), "inactive");
    // The number is not part of the text; 0.4 here and 1.0 below leave no trace in it.
    EXPECT_EQ(stored_text(SweepState::active(Direction::Long, 0.4)), "active_long");
    EXPECT_EQ(stored_text(SweepState::active(Direction::Short, 1.0)), "active_short");
}

TEST(Enums, AbsentPatternAndConfidenceAreNone) {
    // An empty optional gives the text none, while a filled one gives the same text as the plain
    // enumerator. Since none stands for absence, no enumerator of these types should use it as its
    // own text.
    EXPECT_EQ(stored_text(std::optional<SetupPattern>{}), "none");
    EXPECT_EQ(stored_text(std::optional<Confidence>{}), "none");
    EXPECT_EQ(stored_text(std::optional<SetupPattern>{SetupPattern::SweepReversal}), "sweep_reversal");
    EXPECT_EQ(stored_text(std::optional<Confidence>{Confidence::High}), "high");
}

}  // namespace
