/*
 * Gives the position types their texts: a fixed word for each state, without the state's data, and
 * debug records for the entry parameters and the signal snapshot. The records are built field by
 * field in declaration order, so a field added to either struct appears only once it is added
 * here.
 */
#include "core/strategy/position.hpp"

#include "platform/text/debug_record.hpp"

#include <array>

namespace brackwater {
namespace {

template <typename Enum>
std::string optional_text(const std::optional<Enum>& value) {
    if (!value) return "None";
    std::string text = "Some(";
    text += display_name(*value);
    text += ')';
    return text;
}

}  // namespace

std::string_view stored_text(const PositionState& state) {
    // Indexed by the variant's alternative, so Open, index 2, gives "open"; this list and
    // PositionState::Variant must keep the same order.
    static constexpr std::array<std::string_view, 4> kTexts{"no_position", "entering", "open", "exiting"};
    return kTexts[state.value.index()];
}

std::string to_text(const PositionParams& p) {
    return platform::text::DebugRecord("PositionParams")
        .field("notional", p.notional)
        .field("size_btc", p.size_btc)
        .field("leverage_used", p.leverage_used)
        .field("stop_distance_bps", p.stop_distance_bps)
        .field("entry_fee", p.entry_fee)
        .field("exit_fee_taker", p.exit_fee_taker)
        .field("exit_fee_maker", p.exit_fee_maker)
        .field("stop_loss_amount", p.stop_loss_amount)
        .field("total_loss_on_stop", p.total_loss_on_stop)
        .field("breakeven_bps", p.breakeven_bps)
        .finish();
}

std::string to_text(const SignalSnapshot& s) {
    return platform::text::DebugRecord("SignalSnapshot")
        .raw("direction", display_name(s.direction))
        .raw("pattern", optional_text(s.pattern))
        .raw("confidence", optional_text(s.confidence))
        .finish();
}

}  // namespace brackwater
