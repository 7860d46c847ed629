/*
 * Renders an order intent as nested debug text; the reason, parameters and signal snapshot come
 * from their own to_text overloads and are embedded as finished text.
 */
#include "core/strategy/order_intent.hpp"

#include "platform/text/debug_record.hpp"

namespace brackwater {

std::string to_text(const OrderIntent& intent) {
    using platform::text::DebugRecord;
    struct Visitor {
        // The order type is a fixed word here, as is the method in the Exit overload. That holds
        // while each enum has a single value; a second one needs a lookup.
        std::string operator()(const OrderIntent::Enter& e) const {
            return DebugRecord("Enter")
                .raw("direction", display_name(e.direction))
                .field("price", e.price)
                .field("size", e.size)
                .field("stop_price", e.stop_price)
                .raw("params", to_text(e.params))
                .raw("signal_snapshot", to_text(e.signal_snapshot))
                .raw("order_type", "MarketIoc")
                .finish();
        }
        std::string operator()(const OrderIntent::Exit& e) const {
            return DebugRecord("Exit")
                .raw("reason", to_text(e.reason))
                .raw("method", "Aggressive")
                .field("size_btc", e.size_btc)
                .finish();
        }
    };
    return std::visit(Visitor{}, intent.value);
}

}  // namespace brackwater
