/*
 * Checks the path from computed prices and sizes to the decimal text placed in an order. Prices
 * and sizes are rounded by different rules, make_order applies both and refuses values that cannot
 * form an order, and wire_decimal turns a double into plain text. The tests take the rounding
 * steps on their own first, then make_order with its error messages, and finally the text form by
 * itself.
 */
#include "platform/exchange/price_rounding.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/exchange/actions.hpp"
#include "platform/exchange/wire_decimal.hpp"

namespace platform::exchange {
namespace {

// One price, the number of decimals allowed for it, the exact double expected after rounding, and
// the text of that double.
struct PriceCase {
    double price;
    unsigned max_decimals;
    double expected;
    std::string wire;
};

TEST(RoundPrice, FiveSignificantFiguresCappedDecimalsTiesTowardZero) {
    // Two limits apply and the stricter one wins. 0.123456 becomes 0.12346 by its five significant
    // figures when six decimals are allowed, but 0.123 when only three are. Whole digits are not
    // cut to five figures, so 123456.7 becomes 123457 and not 123460.
    const PriceCase cases[] = {
        {1234.5678, 6, 1234.6, "1234.6"},
        {0.123456, 6, 0.12346, "0.12346"},
        {0.123456, 3, 0.123, "0.123"},
        {123456.7, 6, 123457.0, "123457"},
        {1234.55, 6, 1234.5, "1234.5"},        // tick 0.1, the half goes toward zero
        {99999.5, 6, 99999.0, "99999"},        // e = 5: whole numbers, half down
        {99999.51, 6, 100000.0, "100000"},
        {12345.5, 2, 12345.0, "12345"},
        {100.0 * 1.01, 6, 101.0, "101"},       // long entry at 100
        {100.0 * 0.99, 6, 99.0, "99"},         // short entry at 100
        {50000.0 * 0.99, 1, 49500.0, "49500"}, // exits around a last price of 50,000
        {50000.0 * 1.01, 1, 50500.0, "50500"},
        {1000.0, 6, 1000.0, "1000"},           // a power of ten: e = 3, already on the tick
        {0.001, 6, 0.001, "0.001"},
        {0.000012345, 6, 0.000012, "0.000012"},
        {0.0000015, 6, 0.000001, "0.000001"},
        {0.0000005, 6, 0.0, "0"},              // exactly half a tick goes to zero
        {1e-9, 6, 0.0, "0"},
        // 0.45 is stored a little above 0.45; the shortest decimal "0.45" is an exact half.
        {0.45, 1, 0.4, "0.4"},
        {1670.1, 6, 1670.1, "1670.1"},
        {1.23456789e20, 6, 1.23456789e20, "123456789000000000000"},
        // no tick: whole-number fallback, halves away from zero
        {0.0, 6, 0.0, "0"},
        {-5.5, 6, -6.0, "-6"},
        {-1234.44, 6, -1234.0, "-1234"},
    };
    for (const auto& c : cases) {
        const double rounded = round_price(c.price, c.max_decimals);
        // Exact equality is intended: the result must be the very double nearest to the decimal. A
        // neighbouring double would print with a long tail of digits in the text checked next.
        EXPECT_EQ(rounded, c.expected) << c.price << " max " << c.max_decimals;
        EXPECT_EQ(wire_decimal(rounded).value(), c.wire) << c.price;
    }
}

TEST(RoundPrice, NonFiniteFallsBackAndThenHasNoWireText) {
    // NaN compares unequal to itself, so it needs isnan where infinity can be compared directly.
    // Rounding lets both through, and it is wire_decimal that refuses them.
    EXPECT_TRUE(std::isnan(round_price(std::numeric_limits<double>::quiet_NaN(), 6)));
    EXPECT_EQ(round_price(std::numeric_limits<double>::infinity(), 6), std::numeric_limits<double>::infinity());
    EXPECT_FALSE(wire_decimal(round_price(std::numeric_limits<double>::infinity(), 6)).ok());
}

// Sizes treat halves differently from prices: 0.125 at two decimals goes up to 0.13, while a price
// of 0.45 at one decimal goes down to 0.4.
TEST(RoundSize, HalvesAwayFromZero) {
    struct Case {
        double size;
        unsigned decimals;
        double expected;
    };
    const Case cases[] = {
        {0.0147, 4, 0.0147}, {1.23456, 3, 1.235}, {0.125, 2, 0.13}, {-0.125, 2, -0.13},
        {2.5, 0, 3.0},       {-2.5, 0, -3.0},     {0.00049, 3, 0.0},
        // Rounded on the shortest decimal text, as prices are: the binary products
        // 0.000065 * 1e5 and 1.005 * 100 fall just below the half.
        {0.000065, 5, 0.00007}, {1.005, 2, 1.01}, {0.0000049, 5, 0.0}, {0.000005, 5, 0.00001},
        {123.0, 0, 123.0},      {1.23456789e20, 2, 1.23456789e20},
    };
    for (const auto& c : cases) EXPECT_EQ(round_size(c.size, c.decimals), c.expected) << c.size << " at " << c.decimals;
    EXPECT_TRUE(std::isnan(round_size(std::numeric_limits<double>::quiet_NaN(), 5)));
}

TEST(MakeOrder, RefusesWhatCannotBeAValidOrder) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // The first number is the decimals for sizes and the second those for prices, as the messages
    // below show: sizes round at 5 decimals and prices at 1.
    const MarketDecimals btc{5, 1};
    struct Case {
        double price;
        double size;
        std::string error;
    };
    // The check against zero is needed again after rounding. 0.04 and 0.000004 are valid positive
    // numbers, but they lie below half a step and would leave an order with a price or size of 0.
    // In the cases with a bad price the size is valid, and the other way round, so each message
    // has one cause.
    const Case cases[] = {
        {kNaN, 0.01, "order limit price nan is not a finite number above 0"},
        {kInf, 0.01, "order limit price inf is not a finite number above 0"},
        {-kInf, 0.01, "order limit price -inf is not a finite number above 0"},
        {-1.0, 0.01, "order limit price -1 is not a finite number above 0"},
        {0.0, 0.01, "order limit price 0 is not a finite number above 0"},
        {0.04, 0.01, "order limit price 0.04 rounds to 0 at 1 decimals"},  // below half a tick
        {100.0, kNaN, "order size nan is not a finite number above 0"},
        {100.0, kInf, "order size inf is not a finite number above 0"},
        {100.0, -1.0, "order size -1 is not a finite number above 0"},
        {100.0, 0.0, "order size 0 is not a finite number above 0"},
        {100.0, 0.000004, "order size 4e-06 rounds to 0 at 5 decimals"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const LimitOrderRequest request{3, true, c.price, c.size, false, TimeInForce::Ioc, std::nullopt};
        auto rounded = make_order(request, btc);
        ASSERT_FALSE(rounded.ok());
        EXPECT_EQ(rounded.message(), c.error);
        // Without market decimals nothing is rounded, so the cases that round to 0 do not apply to
        // that overload; the other refusals must read the same.
        if (c.error.find("rounds to 0") == std::string::npos) {
            EXPECT_EQ(make_order(request).message(), c.error);  // refused unrounded as well
        }
    }
}

TEST(MakeOrder, RoundsOntoTheMarketsDecimals) {
    // One price decimal would allow 49504.9, but that has six significant figures, so it becomes
    // 49505. The size 0.000065 is exactly half a step at five decimals and goes up to 0.00007.
    auto order = make_order(LimitOrderRequest{3, false, 49'504.9, 0.000065, true, TimeInForce::Ioc, std::nullopt},
                            MarketDecimals{5, 1});
    ASSERT_TRUE(order.ok()) << order.message();
    EXPECT_EQ(order->limit_price, "49505");
    EXPECT_EQ(order->size, "0.00007");
}

TEST(WireDecimal, PlainShortestTextWithoutExponentTrailingZerosOrNegativeZero) {
    struct Case {
        double value;
        std::string text;
    };
    // Shortest means the fewest digits that read back as the same double, so 0.1 + 0.2 keeps all
    // 17 digits while 1670.1 needs five. The smallest positive double, 5e-324, sets the longest
    // fraction: 323 zeros and then the 5, with no exponent to shorten it.
    const Case cases[] = {
        {1670.1, "1670.1"},   {0.0147, "0.0147"},   {100.0, "100"},
        {0.0, "0"},           {-0.0, "0"},          {-1.5, "-1.5"},
        {1e-7, "0.0000001"},  {1e21, "1000000000000000000000"},
        {0.1 + 0.2, "0.30000000000000004"},         {123456789.5, "123456789.5"},
        {1.23456789e20, "123456789000000000000"},   {-2.5e-5, "-0.000025"},
        {5e-324, "0." + std::string(323, '0') + "5"},
    };
    for (const auto& c : cases) EXPECT_EQ(wire_decimal(c.value).value(), c.text) << c.text;
    EXPECT_FALSE(wire_decimal(std::numeric_limits<double>::quiet_NaN()).ok());
    EXPECT_FALSE(wire_decimal(-std::numeric_limits<double>::infinity()).ok());
}

}  // namespace
}  // namespace platform::exchange
