#include "core/strategy/exit_reason.hpp"

#include "platform/text/debug_record.hpp"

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

}  // namespace brackwater
