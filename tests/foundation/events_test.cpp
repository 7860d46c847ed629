/*
 * Pins the exact text forms of order events, cancel reasons and addresses, the order id read from
 * each kind of order event, and the kind names, copying and equality of engine events. The cases
 * build events by aggregate initialisation and compare whole strings, so a changed field order or
 * number format fails here. The last test feeds a switched-off Metrics and reads a log capture to
 * show that nothing was recorded.
 */
#include "core/ingestion/events.hpp"
#include "core/metrics/metrics.hpp"
#include "platform/log/capture.hpp"

#include <gtest/gtest.h>

#include <type_traits>

using namespace brackwater;

namespace {

TEST(Events, OrderEventTextForms) {
    // 18446744073709551615 is the largest unsigned 64-bit value, so an id narrowed or made signed
    // on its way to text would show. The sum 0.1 + 0.2 needs all 17 digits to read back, and 2.0
    // must keep its decimal point.
    const std::pair<OrderEvent, const char*> cases[] = {
        {OrderEvent::EntryFilled{7, 101.0, 0.0123, 1700000000000000, Direction::Long},
         "EntryFilled { order_id: 7, fill_price: 101.0, fill_size: 0.0123, timestamp: 1700000000000000, "
         "direction: Long }"},
        {OrderEvent::ExitFilled{18446744073709551615ULL, 0.1 + 0.2, 2.0, 0},
         "ExitFilled { order_id: 18446744073709551615, fill_price: 0.30000000000000004, fill_size: 2.0, "
         "timestamp: 0 }"},
        {OrderEvent::OrderCancelled{3, CancelReason::ExchangeReject},
         "OrderCancelled { order_id: 3, reason: ExchangeReject }"},
        {OrderEvent::OrderCancelled{4, CancelReason::EntryTimeout}, "OrderCancelled { order_id: 4, reason: EntryTimeout }"},
    };
    for (const auto& [event, text] : cases) EXPECT_EQ(to_text(event), text);
}

TEST(Events, CancelReasonNames) {
    EXPECT_EQ(to_text(CancelReason::EntryTimeout), "EntryTimeout");
    EXPECT_EQ(to_text(CancelReason::SignalInvalidated), "SignalInvalidated");
    EXPECT_EQ(to_text(CancelReason::ExchangeReject), "ExchangeReject");
}

TEST(Events, OrderIdOfEveryKind) {
    EXPECT_EQ(OrderEvent(OrderEvent::EntryFilled{11}).order_id(), 11u);
    EXPECT_EQ(OrderEvent(OrderEvent::ExitFilled{12}).order_id(), 12u);
    EXPECT_EQ(OrderEvent(OrderEvent::OrderCancelled{13}).order_id(), 13u);
}

TEST(Events, TradeHoldsNoHeapMemoryAndAddressTextIsLowerHex) {
    // Checked at compile time: a member that owns memory, such as a std::string, would stop the
    // build here.
    static_assert(std::is_trivially_copyable_v<EngineEvent::Trade>);
    Address address{};
    // Only the two end bytes are set, so the 18 zero bytes between them give 36 zeros, and 0x0F
    // shows that a small byte keeps its leading zero.
    address[0] = 0xAB;
    address[19] = 0x0F;
    EXPECT_EQ(address_text(address), "0xab" + std::string(36, '0') + "0f");
}

TEST(Events, KindNamesAndWholeCopies) {
    const EngineEvent book = EngineEvent::Book{{{100.0, 1.5, 3}}, {}, 42};
    EXPECT_EQ(kind_name(book), "Book");
    const EngineEvent copy = book;
    EXPECT_EQ(copy, book);
    EXPECT_EQ(kind_name(EngineEvent::Order{OrderEvent::ExitFilled{1}}), "Order");
    EXPECT_EQ(kind_name(EngineEvent::Equity{}), "Equity");
    EXPECT_EQ(kind_name(EngineEvent::Tick{5}), "Tick");
}

TEST(Metrics, SwitchedOffWritesNothing) {
    platform::log::Capture capture;
    Metrics metrics(false);
    for (std::uint64_t t = 0; t < 10'000; ++t) metrics.on_event(EngineEvent::Tick{t});
    // Flushing first makes records that were merely held back show up in the capture.
    metrics.flush();
    EXPECT_TRUE(capture.records().empty());
}

}  // namespace
