#pragma once
// The signal model's enumerations. Positions carry meaning (comparisons such as "at most
// oversold" compare them) and every text form is a table indexed by position.

#include <cstdint>
#include <optional>
#include <string_view>

namespace brackwater {

enum class Direction : std::uint8_t { Long, Short, Flat };
enum class VolRegime : std::uint8_t { Low, Medium, High };
enum class TrendFilter : std::uint8_t { Ranging, StructuralUp, StructuralDown };
// Also the order in which the patterns are tried.
enum class SetupPattern : std::uint8_t {
    ExhaustionReversal,
    SmartMoneyDivergence,
    SweepReversal,
    CdmDivergenceReversal,
};
enum class Confidence : std::uint8_t { Standard, Medium, High };

// Market states of the setup evaluator; each begins with the end that favours a long reversal,
// except AmroState, which begins with "overbought".
enum class FlowState : std::uint8_t { HeavySelling, Selling, Balanced, Buying, HeavyBuying };
enum class BookState : std::uint8_t { Accumulating, LeanBid, Balanced, LeanAsk, Distributing };
enum class SmartMoneyState : std::uint8_t { StrongBuying, Buying, Neutral, Selling, StrongSelling };
enum class RsiState : std::uint8_t { ExtremeOversold, Oversold, Neutral, Overbought, ExtremeOverbought };
enum class AmroState : std::uint8_t { Overbought, Neutral, Oversold };
enum class VpinState : std::uint8_t { InformedBuying, Neutral, InformedSelling };

enum class OiRegime : std::uint8_t { NewLongs, ShortCovering, NewShorts, LongCapitulation, Neutral };
enum class LeverageRegime : std::uint8_t { Overleveraged, Neutral, Underleveraged };

enum class CdmKind : std::uint8_t { Divergence, Recovery, Momentum, Neutral };

// Cumulative-delta state; the direction of a non-neutral state is Long or Short.
struct CdmState {
    CdmKind kind = CdmKind::Neutral;
    Direction direction = Direction::Flat;

    static CdmState neutral() { return {}; }
    friend bool operator==(const CdmState&, const CdmState&) = default;
};

enum class SweepKind : std::uint8_t { Inactive, Active };

// Liquidity-sweep state; an active sweep has a direction (Long or Short) and a confidence in 0..1.
struct SweepState {
    SweepKind kind = SweepKind::Inactive;
    Direction direction = Direction::Flat;
    double confidence = 0.0;

    static SweepState inactive() { return {}; }
    static SweepState active(Direction d, double c) { return {SweepKind::Active, d, c}; }
    bool is_active() const { return kind == SweepKind::Active; }
    friend bool operator==(const SweepState&, const SweepState&) = default;
};

// Display names (CamelCase): what log fields print.
std::string_view display_name(Direction value);
std::string_view display_name(VolRegime value);
std::string_view display_name(TrendFilter value);
std::string_view display_name(SetupPattern value);
std::string_view display_name(Confidence value);

// Stored texts (snake_case): what database rows hold.
std::string_view stored_text(Direction value);
std::string_view stored_text(VolRegime value);
std::string_view stored_text(TrendFilter value);
std::string_view stored_text(SetupPattern value);
std::string_view stored_text(Confidence value);
std::string_view stored_text(FlowState value);
std::string_view stored_text(BookState value);
std::string_view stored_text(SmartMoneyState value);
std::string_view stored_text(RsiState value);
std::string_view stored_text(AmroState value);
std::string_view stored_text(VpinState value);
std::string_view stored_text(OiRegime value);
std::string_view stored_text(LeverageRegime value);
std::string_view stored_text(CdmState value);
std::string_view stored_text(SweepState value);
// The signal of an evaluation without a setup has neither: "none".
std::string_view stored_text(std::optional<SetupPattern> value);
std::string_view stored_text(std::optional<Confidence> value);

}  // namespace brackwater
