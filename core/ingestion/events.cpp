/*
 * Gives event records their text forms and reads the id that the order events have in common.
 * Variants are dispatched with std::visit, while enum values and the engine event's variant index
 * look up name tables whose order has to match the declarations in the header.
 */
#include "core/ingestion/events.hpp"

#include "platform/text/debug_record.hpp"

#include <array>

namespace brackwater {

std::string address_text(const Address& address) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "0x";
    text.reserve(2 + 2 * address.size());
    for (std::uint8_t byte : address) {
        // High half first: the byte 0xA3 gives index 10, 'a', then index 3, '3'.
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

std::string_view to_text(CancelReason reason) {
    static constexpr std::array<std::string_view, 3> kNames{
        "EntryTimeout", "SignalInvalidated", "ExchangeReject"};
    const auto index = static_cast<std::size_t>(reason);
    // A value outside the enum yields an empty view instead of a read past the table.
    return index < kNames.size() ? kNames[index] : std::string_view{};
}

std::uint64_t OrderEvent::order_id() const {
    // Compiles only while every alternative has an order_id, so a new kind without one fails to
    // build.
    return std::visit([](const auto& kind) { return kind.order_id; }, value);
}

std::string to_text(const OrderEvent& event) {
    using platform::text::DebugRecord;
    struct Visitor {
        std::string operator()(const OrderEvent::EntryFilled& e) const {
            return DebugRecord("EntryFilled")
                .field("order_id", e.order_id)
                .field("fill_price", e.fill_price)
                .field("fill_size", e.fill_size)
                .field("timestamp", e.timestamp)
                .raw("direction", display_name(e.direction))
                .finish();
        }
        std::string operator()(const OrderEvent::ExitFilled& e) const {
            return DebugRecord("ExitFilled")
                .field("order_id", e.order_id)
                .field("fill_price", e.fill_price)
                .field("fill_size", e.fill_size)
                .field("timestamp", e.timestamp)
                .finish();
        }
        std::string operator()(const OrderEvent::OrderCancelled& e) const {
            return DebugRecord("OrderCancelled")
                .field("order_id", e.order_id)
                .raw("reason", to_text(e.reason))
                .finish();
        }
    };
    return std::visit(Visitor{}, event.value);
}

std::string_view kind_name(const EngineEvent& event) {
    // Must list the alternatives in the order of EngineEvent::Variant: a Tick has index 5 and
    // reads the sixth name. The index is not checked, so an alternative added there needs its name
    // here as well.
    static constexpr std::array<std::string_view, 8> kNames{
        "Trade", "Book", "Bbo", "AssetCtx", "CandleClosed", "Tick", "Order", "Equity"};
    return kNames[event.value.index()];
}

}  // namespace brackwater
