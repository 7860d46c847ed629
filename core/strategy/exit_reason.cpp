/*
 * Turns an exit reason into text in two forms: a debug record that shows the favourable excursion
 * where the alternative carries one, and a fixed snake_case word that leaves it out.
 */
#include "core/strategy/exit_reason.hpp"

#include "platform/text/debug_record.hpp"

#include <array>

namespace brackwater {

std::string to_text(const ExitReason& reason) {
    using platform::text::DebugRecord;
    struct Visitor {
        std::string operator()(const ExitReason::StopLoss&) const { return DebugRecord("StopLoss").finish(); }
        std::string operator()(const ExitReason::TrailingStopHit& r) const {
            return DebugRecord("TrailingStopHit").field("favorable_bps", r.favorable_bps).finish();
        }
        std::string operator()(const ExitReason::TakeProfit& r) const {
            return DebugRecord("TakeProfit").field("favorable_bps", r.favorable_bps).finish();
        }
    };
    return std::visit(Visitor{}, reason.value);
}

std::string_view stored_text(const ExitReason& reason) {
    // The variant index picks the text, so a TakeProfit, index 2, gives `take_profit`. The
    // assertion checks only the count: reordering Variant means reordering this table too.
    static constexpr std::array<std::string_view, 3> kTexts{"stop_loss", "trailing_stop", "take_profit"};
    static_assert(kTexts.size() == std::variant_size_v<ExitReason::Variant>);
    return kTexts[reason.value.index()];
}

}  // namespace brackwater
