/*
 * Checks the text form of a client order id built from a 64-bit number, and that parsing this text
 * gives back an equal id. The first test goes from number to text to parsed id. The second feeds
 * the parser directly, with text it must accept and text it must refuse.
 */
#include "platform/exchange/client_order_id.hpp"

#include <gtest/gtest.h>

namespace platform::exchange {
namespace {

TEST(ClientOrderId, OrderIdLittleEndianThenEightZeroBytes) {
    struct Case {
        std::uint64_t order_id;
        std::string text;
    };
    const Case cases[] = {
        {0, "0x" + std::string(32, '0')},
        {1, "0x01" + std::string(30, '0')},
        {5, "0x05" + std::string(30, '0')},
        {258, "0x0201" + std::string(28, '0')},
        {0x0123456789abcdefULL, "0xefcdab8967452301" + std::string(16, '0')},
        {UINT64_MAX, "0x" + std::string(16, 'f') + std::string(16, '0')},
    };
    for (const auto& c : cases) {
        // 258 is 0x0102, so its low byte 02 comes first and the text starts 0x0201; the upper
        // eight bytes stay zero.
        const auto id = ClientOrderId::from_order_id(c.order_id);
        EXPECT_EQ(id.text(), c.text);
        EXPECT_EQ(std::string(id.text_chars().data(), ClientOrderId::kTextSize), c.text);
        auto parsed = ClientOrderId::parse(c.text);
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(parsed.value(), id);
    }
}

TEST(ClientOrderId, ParseAcceptsEitherCaseAndRejectsOtherShapes) {
    EXPECT_EQ(ClientOrderId::parse("0xABCDEF" + std::string(26, '0')).value().text(),
              "0xabcdef" + std::string(26, '0'));
    // Digits may be in either case, but the prefix must be a lowercase 0x followed by exactly 32
    // hex digits.
    for (const std::string& bad : {std::string(32, '0'), "0X" + std::string(32, '0'), "0x" + std::string(31, '0'),
                                  "0x" + std::string(33, '0'), "0x" + std::string(31, '0') + "g", std::string()}) {
        EXPECT_FALSE(ClientOrderId::parse(bad).ok()) << bad;
    }
}

}  // namespace
}  // namespace platform::exchange
