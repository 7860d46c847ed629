/*
 * Matches a classified market state against a fixed table of patterns, each with a long and a
 * short form. build_setup() walks the table in order, passes over entries that oppose the trend
 * and returns the first match. Every matcher first tests conditions that must all hold; the
 * exhaustion and divergence ones then count optional amplifiers, which decide whether the setup
 * stands or how confident it is. Separately, score_setup_state() grades a state in points for a
 * given direction. Nothing is remembered between calls.
 */
#include "core/engine/setups/setup_patterns.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace brackwater {
namespace {

// Positions carry the meaning: "at most oversold" compares them.
template <typename Enum>
constexpr std::uint8_t pos(Enum value) {
    // Long matchers compare with <= and short ones with >=, so reordering the enumerators would
    // change which setups match without any compile error.
    return static_cast<std::uint8_t>(value);
}

bool is_cdm(const CdmState& state, CdmKind kind, Direction direction) {
    return state.kind == kind && state.direction == direction;
}

// Momentum in the same direction does not count as confirmation; only a divergence or a recovery
// does.
bool cdm_confirms(const CdmState& state, Direction direction) {
    return is_cdm(state, CdmKind::Divergence, direction) || is_cdm(state, CdmKind::Recovery, direction);
}

// Includes the extreme state, which the comparison takes to come before Oversold.
bool rsi_oversold(RsiState state) { return pos(state) <= pos(RsiState::Oversold); }
bool rsi_overbought(RsiState state) { return pos(state) >= pos(RsiState::Overbought); }

// Collects the tag words of a pattern; amplifiers are counted as they are added.
class Tags {
public:
    // The base words are not amplifiers. The longest text, exhaustion_short with all its
    // amplifiers, has 140 characters, so the reserved space is enough to avoid growing the string.
    explicit Tags(std::initializer_list<std::string_view> base) {
        text_.reserve(160);
        for (std::string_view word : base) append(word);
    }
    void amplify_if(bool holds, std::string_view word) {
        if (!holds) return;
        append(word);
        ++amplifiers_;
    }
    std::uint8_t amplifiers() const { return amplifiers_; }

    // Moves the text out, so it is callable only on an expiring Tags; read amplifiers() before
    // this.
    Setup finish(Direction direction, Confidence confidence, SetupPattern pattern) && {
        return Setup{std::move(text_), direction, confidence, pattern, amplifiers_};
    }

private:
    void append(std::string_view word) {
        if (!text_.empty()) text_ += ',';
        text_ += word;
    }

    std::string text_;
    std::uint8_t amplifiers_ = 0;
};

// Out of the five that each exhaustion matcher can add.
constexpr int kExhaustionMinAmplifiers = 3;

// Looks for selling flow that meets a bid-side book while momentum is already oversold. Having
// every required condition is not enough: without enough amplifiers there is no match, and
// build_setup() goes on to the later patterns.
std::optional<Setup> exhaustion_long(const SignalState& s) {
    // A mere lean to the bid counts only while the book's imbalance is also moving fast.
    const bool book = s.book_state == BookState::Accumulating ||
                      (s.book_state == BookState::LeanBid && s.obi_velocity_active);
    const bool flow = pos(s.flow_state) <= pos(FlowState::Selling);
    const bool rsi_met = rsi_oversold(s.rsi_state);
    const bool momentum = rsi_met || s.amro_state == AmroState::Oversold;
    // With the default VPIN threshold of 0.3, the raw limit is the tighter one: -0.28 still
    // classifies as Neutral but fails here.
    if (!(book && flow && momentum && s.flow_imb_5m_raw >= 0.2 &&
          s.vpin_state != VpinState::InformedSelling && s.vpin_directional_raw >= -0.25 &&
          !is_cdm(s.cdm_state, CdmKind::Divergence, Direction::Short) &&
          pos(s.smart_money_state) <= pos(SmartMoneyState::Neutral))) {
        return std::nullopt;
    }
    // "rsi_oversold" also stands when only the AMRO met the momentum condition.
    Tags tags{"flow_selling", "book_absorbing", "rsi_oversold"};
    tags.amplify_if(cdm_confirms(s.cdm_state, Direction::Long), "cdm_confirming");
    // Counts only on top of an oversold RSI; on its own the AMRO has already served as the
    // required momentum.
    tags.amplify_if(s.amro_state == AmroState::Oversold && rsi_met, "amro_oversold");
    tags.amplify_if(s.vpin_state == VpinState::InformedBuying, "vpin_informed_buying");
    tags.amplify_if(pos(s.smart_money_state) <= pos(SmartMoneyState::Buying), "smart_money_buying");
    tags.amplify_if(s.flow_horizon_diverging, "flow_horizon_diverging");
    if (tags.amplifiers() < kExhaustionMinAmplifiers) return std::nullopt;
    return std::move(tags).finish(Direction::Long, Confidence::High, SetupPattern::ExhaustionReversal);
}

// Mirror of exhaustion_long: shares are reflected around 0.5 (0.2 becomes 0.8), signed values
// around 0, and the enum comparisons are reversed. A change to one side normally needs its
// counterpart here.
std::optional<Setup> exhaustion_short(const SignalState& s) {
    const bool book = s.book_state == BookState::Distributing ||
                      (s.book_state == BookState::LeanAsk && s.obi_velocity_active);
    const bool flow = pos(s.flow_state) >= pos(FlowState::Buying);
    const bool rsi_met = rsi_overbought(s.rsi_state);
    const bool momentum = rsi_met || s.amro_state == AmroState::Overbought;
    if (!(book && flow && momentum && s.flow_imb_5m_raw <= 0.8 &&
          s.vpin_state != VpinState::InformedBuying && s.vpin_directional_raw <= 0.25 &&
          !is_cdm(s.cdm_state, CdmKind::Divergence, Direction::Long) &&
          pos(s.smart_money_state) >= pos(SmartMoneyState::Neutral))) {
        return std::nullopt;
    }
    Tags tags{"flow_buying", "book_distributing", "rsi_overbought"};
    // Two of these, say CDM and VPIN, give no setup; a third, such as smart money, completes it.
    tags.amplify_if(cdm_confirms(s.cdm_state, Direction::Short), "cdm_confirming");
    tags.amplify_if(s.amro_state == AmroState::Overbought && rsi_met, "amro_overbought");
    tags.amplify_if(s.vpin_state == VpinState::InformedSelling, "vpin_informed_selling");
    tags.amplify_if(pos(s.smart_money_state) >= pos(SmartMoneyState::Selling), "smart_money_selling");
    tags.amplify_if(s.flow_horizon_diverging, "flow_horizon_diverging");
    if (tags.amplifiers() < kExhaustionMinAmplifiers) return std::nullopt;
    return std::move(tags).finish(Direction::Short, Confidence::High, SetupPattern::ExhaustionReversal);
}

// All conditions are required and nothing is counted, so the confidence is fixed at Standard,
// which the evaluator drops in high volatility. Any CDM kind except Neutral will do, as long as it
// points Long.
std::optional<Setup> smart_money_long(const SignalState& s) {
    if (!(pos(s.flow_state) <= pos(FlowState::Balanced) && s.flow_imb_30s_raw >= 0.4 &&
          s.cdm_momentum_raw >= 0.3 && rsi_oversold(s.rsi_state) &&
          pos(s.book_state) <= pos(BookState::LeanBid) &&
          pos(s.smart_money_state) <= pos(SmartMoneyState::Buying) &&
          s.cdm_state.kind != CdmKind::Neutral && s.cdm_state.direction == Direction::Long &&
          s.smart_retail_diverging)) {
        return std::nullopt;
    }
    return Setup{"smart_money_buying,diverging,cdm_long,book_long,rsi_oversold", Direction::Long,
                 Confidence::Standard, SetupPattern::SmartMoneyDivergence, 0};
}

// Mirror of smart_money_long, with 0.4 reflected to 0.6 and momentum 0.3 to -0.3.
std::optional<Setup> smart_money_short(const SignalState& s) {
    if (!(pos(s.flow_state) >= pos(FlowState::Balanced) && s.flow_imb_30s_raw <= 0.6 &&
          s.cdm_momentum_raw <= -0.3 && rsi_overbought(s.rsi_state) &&
          pos(s.book_state) >= pos(BookState::LeanAsk) &&
          pos(s.smart_money_state) >= pos(SmartMoneyState::Selling) &&
          s.cdm_state.kind != CdmKind::Neutral && s.cdm_state.direction == Direction::Short &&
          s.smart_retail_diverging)) {
        return std::nullopt;
    }
    return Setup{"smart_money_selling,diverging,cdm_short,book_short,rsi_overbought", Direction::Short,
                 Confidence::Standard, SetupPattern::SmartMoneyDivergence, 0};
}

// An active sweep in the right direction still needs a confidence of at least 0.5.
bool sweep_confirmed(const SweepState& sweep, Direction direction) {
    return sweep.is_active() && sweep.direction == direction && sweep.confidence >= 0.5;
}

// Mostly a list of vetoes around a confirmed sweep: apart from the sweep and an oversold RSI,
// neutral readings are enough, and a Balanced book passes.
std::optional<Setup> sweep_long(const SignalState& s) {
    if (!(sweep_confirmed(s.sweep_state, Direction::Long) && s.flow_imb_5m_raw >= 0.35 &&
          s.vpin_state != VpinState::InformedSelling &&
          s.smart_money_state != SmartMoneyState::StrongSelling &&
          s.flow_state != FlowState::HeavyBuying && rsi_oversold(s.rsi_state) &&
          pos(s.book_state) <= pos(BookState::Balanced) && s.amro_state != AmroState::Overbought &&
          !is_cdm(s.cdm_state, CdmKind::Divergence, Direction::Short))) {
        return std::nullopt;
    }
    return Setup{"sweep_active_long,confirmed", Direction::Long, Confidence::Standard,
                 SetupPattern::SweepReversal, 0};
}

// Mirror of sweep_long, with the 5-minute share limit reflected from 0.35 to 0.65.
std::optional<Setup> sweep_short(const SignalState& s) {
    if (!(sweep_confirmed(s.sweep_state, Direction::Short) && s.flow_imb_5m_raw <= 0.65 &&
          s.vpin_state != VpinState::InformedBuying &&
          s.smart_money_state != SmartMoneyState::StrongBuying &&
          s.flow_state != FlowState::HeavySelling && rsi_overbought(s.rsi_state) &&
          pos(s.book_state) >= pos(BookState::Balanced) && s.amro_state != AmroState::Oversold &&
          !is_cdm(s.cdm_state, CdmKind::Divergence, Direction::Long))) {
        return std::nullopt;
    }
    return Setup{"sweep_active_short,confirmed", Direction::Short, Confidence::Standard,
                 SetupPattern::SweepReversal, 0};
}

// Of the four possible amplifiers, none gives Standard, one or two Medium, three or four High. A
// setup without any is therefore lost in high volatility, while one amplifier is enough to keep
// it.
Confidence divergence_confidence(std::uint8_t amplifiers) {
    if (amplifiers == 0) return Confidence::Standard;
    return amplifiers <= 2 ? Confidence::Medium : Confidence::High;
}

std::optional<Setup> cdm_divergence_long(const SignalState& s) {
    // Fast book movement in either direction can stand in for the selling flow.
    const bool flow = pos(s.flow_state) <= pos(FlowState::Selling) || s.obi_velocity_active;
    // The z-score is tested by size only, so -1.6 passes as well as 1.6; the direction comes from
    // the raw momentum, which must not be negative.
    if (!(is_cdm(s.cdm_state, CdmKind::Divergence, Direction::Long) && rsi_oversold(s.rsi_state) &&
          flow && std::abs(s.cdm_momentum_zscore) >= 1.5 && s.cdm_momentum_raw >= 0.0 &&
          s.book_state != BookState::Distributing && s.flow_imb_5m_raw >= 0.45 &&
          s.vpin_directional_raw >= -0.05 &&
          pos(s.smart_money_state) <= pos(SmartMoneyState::Neutral) &&
          s.amro_state != AmroState::Overbought)) {
        return std::nullopt;
    }
    // "flow_selling" also stands when the book's velocity met the flow condition.
    Tags tags{"cdm_divergence_long", "flow_selling", "rsi_oversold"};
    tags.amplify_if(pos(s.book_state) <= pos(BookState::LeanBid), "book_confirming");
    tags.amplify_if(s.amro_state == AmroState::Oversold, "amro_oversold");
    tags.amplify_if(s.vpin_state == VpinState::InformedBuying, "vpin_informed_buying");
    tags.amplify_if(pos(s.smart_money_state) <= pos(SmartMoneyState::Buying), "smart_money_buying");
    const Confidence confidence = divergence_confidence(tags.amplifiers());
    return std::move(tags).finish(Direction::Long, confidence, SetupPattern::CdmDivergenceReversal);
}

std::optional<Setup> cdm_divergence_short(const SignalState& s) {
    const bool flow = pos(s.flow_state) >= pos(FlowState::Buying) || s.obi_velocity_active;
    if (!(is_cdm(s.cdm_state, CdmKind::Divergence, Direction::Short) && rsi_overbought(s.rsi_state) &&
          flow && std::abs(s.cdm_momentum_zscore) >= 1.5 && s.cdm_momentum_raw <= 0.0 &&
          s.book_state != BookState::Accumulating && s.flow_imb_5m_raw <= 0.55 &&
          s.vpin_directional_raw <= 0.05 &&
          pos(s.smart_money_state) >= pos(SmartMoneyState::Neutral) &&
          s.amro_state != AmroState::Oversold)) {
        return std::nullopt;
    }
    // As on the long side, "flow_buying" also stands when only the book's velocity met the flow
    // condition.
    Tags tags{"cdm_divergence_short", "flow_buying", "rsi_overbought"};
    tags.amplify_if(pos(s.book_state) >= pos(BookState::LeanAsk), "book_confirming");
    tags.amplify_if(s.amro_state == AmroState::Overbought, "amro_overbought");
    tags.amplify_if(s.vpin_state == VpinState::InformedSelling, "vpin_informed_selling");
    tags.amplify_if(pos(s.smart_money_state) >= pos(SmartMoneyState::Selling), "smart_money_selling");
    const Confidence confidence = divergence_confidence(tags.amplifiers());
    return std::move(tags).finish(Direction::Short, confidence, SetupPattern::CdmDivergenceReversal);
}

// The direction is kept beside the matcher so the trend can rule it out before it runs; it must
// equal the direction of the setup the matcher returns.
struct Variant {
    Direction direction;
    std::optional<Setup> (*match)(const SignalState&);
};

// The order is the priority: a state that fits both exhaustion_long and cdm_divergence_long is
// reported as exhaustion.
constexpr Variant kVariants[] = {
    {Direction::Long, exhaustion_long},      {Direction::Short, exhaustion_short},
    {Direction::Long, smart_money_long},     {Direction::Short, smart_money_short},
    {Direction::Long, sweep_long},           {Direction::Short, sweep_short},
    {Direction::Long, cdm_divergence_long},  {Direction::Short, cdm_divergence_short},
};

// Ranging rules out neither direction.
bool against_trend(Direction direction, TrendFilter trend) {
    return (trend == TrendFilter::StructuralDown && direction == Direction::Long) ||
           (trend == TrendFilter::StructuralUp && direction == Direction::Short);
}

}  // namespace

std::optional<Setup> build_setup(const SignalState& state, TrendFilter trend) {
    for (const Variant& variant : kVariants) {
        if (against_trend(variant.direction, trend)) continue;
        if (auto setup = variant.match(state)) return setup;
    }
    return std::nullopt;
}

// Points for conditions that favour a reversal into `direction`, so a Long gains from selling
// flow. The range is 0 to 7: Selling, Accumulating and Oversold alone give 1 + 2 + 1 = 4. A
// direction other than Long or Short scores 0.
double score_setup_state(const SignalState& s, Direction direction) {
    double score = 0.0;
    if (direction == Direction::Long) {
        if (s.flow_state == FlowState::HeavySelling) score += 2.0;
        else if (s.flow_state == FlowState::Selling) score += 1.0;
        if (s.book_state == BookState::Accumulating) score += 2.0;
        else if (s.book_state == BookState::LeanBid) score += 1.0;
        if (s.rsi_state == RsiState::ExtremeOversold) score += 1.5;
        else if (s.rsi_state == RsiState::Oversold) score += 1.0;
        if (cdm_confirms(s.cdm_state, Direction::Long)) score += 1.0;
        if (pos(s.smart_money_state) <= pos(SmartMoneyState::Buying)) score += 0.5;
    } else if (direction == Direction::Short) {
        if (s.flow_state == FlowState::HeavyBuying) score += 2.0;
        else if (s.flow_state == FlowState::Buying) score += 1.0;
        if (s.book_state == BookState::Distributing) score += 2.0;
        else if (s.book_state == BookState::LeanAsk) score += 1.0;
        if (s.rsi_state == RsiState::ExtremeOverbought) score += 1.5;
        else if (s.rsi_state == RsiState::Overbought) score += 1.0;
        if (cdm_confirms(s.cdm_state, Direction::Short)) score += 1.0;
        if (pos(s.smart_money_state) >= pos(SmartMoneyState::Selling)) score += 0.5;
    }
    return score;
}

}  // namespace brackwater
