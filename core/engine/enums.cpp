/*
 * Turns enum values and small state structs into fixed texts, CamelCase from display_name and
 * lower snake case from stored_text. Plain enums go through lookup, which uses the numeric value
 * as an index, so each table must list its texts in the order of the enumerators. Structs and
 * optionals have their own rules for inactive or absent values. The returned views point at string
 * literals and stay valid for the whole run.
 */
#include "core/engine/enums.hpp"

#include <array>
#include <cstddef>

namespace brackwater {
namespace {

// A value outside the table yields an empty view instead of a read past the end; a negative one
// becomes a huge index and ends the same way. A new enumerator without a text therefore shows up
// as an empty string, not as an error.
template <std::size_t N, typename Enum>
std::string_view lookup(const std::array<std::string_view, N>& table, Enum value) {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? table[index] : std::string_view{};
}

// Value 1 gives "Short" here and "short" in the table below, so both tables of an enum must change
// together.
constexpr std::array<std::string_view, 3> kDirectionNames{"Long", "Short", "Flat"};
constexpr std::array<std::string_view, 3> kDirectionTexts{"long", "short", "flat"};
constexpr std::array<std::string_view, 3> kVolRegimeNames{"Low", "Medium", "High"};
constexpr std::array<std::string_view, 3> kVolRegimeTexts{"low", "medium", "high"};
constexpr std::array<std::string_view, 3> kTrendNames{"Ranging", "StructuralUp", "StructuralDown"};
constexpr std::array<std::string_view, 3> kTrendTexts{"ranging", "structural_up", "structural_down"};
constexpr std::array<std::string_view, 4> kPatternNames{
    "ExhaustionReversal", "SmartMoneyDivergence", "SweepReversal", "CdmDivergenceReversal"};
constexpr std::array<std::string_view, 4> kPatternTexts{
    "exhaustion_reversal", "smart_money_divergence", "sweep_reversal", "cdm_divergence_reversal"};
constexpr std::array<std::string_view, 3> kConfidenceNames{"Standard", "Medium", "High"};
constexpr std::array<std::string_view, 3> kConfidenceTexts{"standard", "medium", "high"};
// Runs from selling to buying, while the smart money table runs from buying to selling. The
// direction differs between tables, so a row cannot be copied from one to another.
constexpr std::array<std::string_view, 5> kFlowTexts{
    "heavy_selling", "selling", "balanced", "buying", "heavy_buying"};
constexpr std::array<std::string_view, 5> kBookTexts{
    "accumulating", "lean_bid", "balanced", "lean_ask", "distributing"};
constexpr std::array<std::string_view, 5> kSmartMoneyTexts{
    "strong_buying", "buying", "neutral", "selling", "strong_selling"};
constexpr std::array<std::string_view, 5> kRsiTexts{
    "extreme_oversold", "oversold", "neutral", "overbought", "extreme_overbought"};
// Starts with overbought, the reverse of the RSI table above.
constexpr std::array<std::string_view, 3> kAmroTexts{"overbought", "neutral", "oversold"};
constexpr std::array<std::string_view, 3> kVpinTexts{"informed_buying", "neutral", "informed_selling"};
// Neutral stands last here, not in the middle as in the tables around it.
constexpr std::array<std::string_view, 5> kOiTexts{
    "new_longs", "short_covering", "new_shorts", "long_capitulation", "neutral"};
constexpr std::array<std::string_view, 3> kLeverageTexts{"overleveraged", "neutral", "underleveraged"};
// Indexed by kind, then by direction (Long, Short).
constexpr std::array<std::array<std::string_view, 2>, 3> kCdmTexts{{
    {"divergence_long", "divergence_short"},
    {"recovery_long", "recovery_short"},
    {"momentum_long", "momentum_short"},
}};

}  // namespace

std::string_view display_name(Direction v) { return lookup(kDirectionNames, v); }
std::string_view display_name(VolRegime v) { return lookup(kVolRegimeNames, v); }
std::string_view display_name(TrendFilter v) { return lookup(kTrendNames, v); }
std::string_view display_name(SetupPattern v) { return lookup(kPatternNames, v); }
std::string_view display_name(Confidence v) { return lookup(kConfidenceNames, v); }

std::string_view stored_text(Direction v) { return lookup(kDirectionTexts, v); }
std::string_view stored_text(VolRegime v) { return lookup(kVolRegimeTexts, v); }
std::string_view stored_text(TrendFilter v) { return lookup(kTrendTexts, v); }
std::string_view stored_text(SetupPattern v) { return lookup(kPatternTexts, v); }
std::string_view stored_text(Confidence v) { return lookup(kConfidenceTexts, v); }
std::string_view stored_text(FlowState v) { return lookup(kFlowTexts, v); }
std::string_view stored_text(BookState v) { return lookup(kBookTexts, v); }
std::string_view stored_text(SmartMoneyState v) { return lookup(kSmartMoneyTexts, v); }
std::string_view stored_text(RsiState v) { return lookup(kRsiTexts, v); }
std::string_view stored_text(AmroState v) { return lookup(kAmroTexts, v); }
std::string_view stored_text(VpinState v) { return lookup(kVpinTexts, v); }
std::string_view stored_text(OiRegime v) { return lookup(kOiTexts, v); }
std::string_view stored_text(LeverageRegime v) { return lookup(kLeverageTexts, v); }

std::string_view stored_text(CdmState v) {
    // Neutral has no row in the table and ignores the direction, so it is answered first. The
    // other kinds need the values 0 to 2 to reach their rows.
    if (v.kind == CdmKind::Neutral) return "neutral";
    const auto kind = static_cast<std::size_t>(v.kind);
    // Only Short selects the second column. Kind 1 with Short gives "recovery_short"; with Long or
    // Flat it gives "recovery_long".
    const std::size_t side = v.direction == Direction::Short ? 1 : 0;
    // An unknown kind falls back to "neutral", unlike lookup, which returns an empty view.
    return kind < kCdmTexts.size() ? kCdmTexts[kind][side] : std::string_view{"neutral"};
}

// The direction matters only while the sweep is active, and a Flat direction then reads as
// "active_long".
std::string_view stored_text(SweepState v) {
    if (!v.is_active()) return "inactive";
    return v.direction == Direction::Short ? "active_short" : "active_long";
}

// Dereferencing selects the plain enum overload, so this does not call itself. "none" marks an
// absent value, while an out-of-range one still gives an empty view.
std::string_view stored_text(std::optional<SetupPattern> v) { return v ? stored_text(*v) : "none"; }
std::string_view stored_text(std::optional<Confidence> v) { return v ? stored_text(*v) : "none"; }

}  // namespace brackwater
