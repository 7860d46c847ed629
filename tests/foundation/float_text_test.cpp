/*
 * Fixes how doubles become text and how text becomes doubles. The debug form marks a number as
 * floating point and must read back to the same bits of value, the display form writes digits
 * positionally, and the plain form is the one sent to peers. Parsing is tested against the debug
 * form as a round trip and against lists of accepted and refused texts. The last tests cover the
 * record and quoting helpers, which build on the same number forms.
 */
#include "platform/text/debug_record.hpp"
#include "platform/text/debug_string.hpp"
#include "platform/text/float_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace platform::text;

namespace {

struct FloatCase {
    double value;
    const char* debug;
    // Null leaves the display form unchecked, as for 1e300, whose positional text would run to 301
    // digits.
    const char* display;
};

TEST(FloatText, DebugAndDisplayForms) {
    const double inf = std::numeric_limits<double>::infinity();
    // The rows sit on both sides of the points where the debug form changes to an exponent: 1e-4
    // is still 0.0001 but 9.9e-5 is not written out, and 9999999999999998.0 is written out while
    // 1e16 is not. The display form stays positional on both sides. Negative zero keeps its sign
    // in both.
    const FloatCase cases[] = {
        {101.0, "101.0", "101"},
        {0.0, "0.0", "0"},
        {-0.0, "-0.0", "-0"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {320.0000000000003, "320.0000000000003", "320.0000000000003"},
        {0.0123, "0.0123", "0.0123"},
        {1e-4, "0.0001", "0.0001"},
        {9.9e-5, "9.9e-5", "0.000099"},
        {-1.5e-7, "-1.5e-7", "-0.00000015"},
        {1e16, "1e16", "10000000000000000"},
        {1.2345e20, "1.2345e20", "123450000000000000000"},
        {9999999999999998.0, "9999999999999998.0", "9999999999999998"},
        {1e300, "1e300", nullptr},
        {std::nan(""), "NaN", "NaN"},
        {inf, "inf", "inf"},
        {-inf, "-inf", "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(debug_float(c.value), c.debug) << c.debug;
        if (c.display) {
            EXPECT_EQ(display_float(c.value), c.display) << c.debug;
        }
    }
}

TEST(FloatText, DebugFormReadsBackExactly) {
    // The last two values are the smallest subnormal and the largest finite double, where a parser
    // that rounds badly or treats a subnormal result as underflow would fail.
    const double values[] = {1.0 / 3.0, 2.0 / 3.0 * 1e-5, 123456.789e10, 5e-324, 1.7976931348623157e308};
    for (double v : values) {
        const auto text = debug_float(v);
        const auto back = parse_decimal(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, v) << text;
    }
}

TEST(FloatText, PlainDecimalForTheWire) {
    // Unlike the display form, this one drops the sign of negative zero and turns NaN into 0, so
    // the text is a plain number in each of these cases. 1e-7 and 2e21 show that no exponent is
    // written at either end.
    const std::pair<double, const char*> cases[] = {
        {1670.1, "1670.1"}, {100.0, "100"}, {0.0147, "0.0147"}, {-0.0, "0"},
        {0.0, "0"},         {1e-7, "0.0000001"}, {2e21, "2000000000000000000000"},
        {std::nan(""), "0"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(plain_decimal(value), text) << text;
}

TEST(FloatText, ParseDecimalAcceptsOnlyPlainDecimals) {
    // A sign, an exponent in either letter case, leading zeros and a missing digit run on one side
    // of the point are all accepted.
    const std::pair<const char*, double> accepted[] = {
        {"0", 0.0},       {"1670.1", 1670.1}, {"-0.5", -0.5}, {"+2", 2.0},   {"1e3", 1000.0},
        {"1.5E-3", 0.0015}, {".5", 0.5},       {"5.", 5.0},    {"000123.4500", 123.45},
    };
    for (const auto& [text, value] : accepted) {
        const auto parsed = parse_decimal(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(*parsed, value) << text;
    }
    // Several of these, such as nan, inf, 0x1p3 and a leading space, are taken by the C library's
    // strtod, so parsing cannot simply hand the text over. 1e400 is well formed but too large for
    // a double.
    const char* rejected[] = {"",     "nan",  "NaN", "inf",   "-inf",  "infinity", "0x1p3", "1.2.3",
                              "1e",   "e5",   ".",   "-",     "+",     " 1",       "1 ",    "1,5",
                              "--1",  "+-1",  "1e+", "1e400", "12abc", "0x10"};
    for (const char* text : rejected) EXPECT_FALSE(parse_decimal(text).has_value()) << '"' << text << '"';
}

// Each reader refuses what parse_decimal refuses; the error says whether the text was a
// decimal no double holds, which read as 0 would pass for a flat position or no equity.
TEST(FloatText, ReadDecimalSaysWhyATextGivesNoNumber) {
    EXPECT_EQ(*read_decimal("-0.25"), -0.25);
    // 1e-400 counts as out of range too, since it is not zero but would round to it. Texts that
    // are no decimal are quoted in the error, which makes the trailing space of the sixth row
    // visible.
    const std::pair<const char*, const char*> refused[] = {
        {"1e400", "outside a double's range: 1e400"},   {"-1e400", "outside a double's range: -1e400"},
        {"1e-400", "outside a double's range: 1e-400"}, {"abc", "not a decimal: \"abc\""},
        {"", "not a decimal: \"\""},                    {"0.5 ", "not a decimal: \"0.5 \""},
        {"NaN", "not a decimal: \"NaN\""},             {"0x1p-1", "not a decimal: \"0x1p-1\""},
    };
    for (const auto& [text, error] : refused) {
        const auto number = read_decimal(text);
        ASSERT_FALSE(number.ok()) << text;
        EXPECT_EQ(number.message(), error);
        // The expected answer comes from the first word of the error, so each row also checks that
        // the predicate and the message agree.
        EXPECT_EQ(outside_double_range(text), std::string_view(error).starts_with("outside")) << text;
    }
}

TEST(FloatText, OptionalAndRecordForms) {
    EXPECT_EQ(debug_optional_float(std::nullopt), "None");
    EXPECT_EQ(debug_optional_float(2.0), "Some(2.0)");
    EXPECT_EQ(DebugRecord("Aggressive").finish(), "Aggressive");
    // The raw calls insert their text unquoted, while field formats the value by its type. A
    // record without fields, as just above, is the bare name with no braces.
    EXPECT_EQ(DebugRecord("Exit")
                  .raw("reason", "StopLoss")
                  .raw("method", "Aggressive")
                  .field("size_btc", 0.0123)
                  .finish(),
              "Exit { reason: StopLoss, method: Aggressive, size_btc: 0.0123 }");
    EXPECT_EQ(DebugRecord("TakeProfit").field("favorable_bps", 320.0000000000003).finish(),
              "TakeProfit { favorable_bps: 320.0000000000003 }");
    EXPECT_EQ(DebugRecord("R").field("id", std::uint64_t{18446744073709551615ULL}).field("ok", true).finish(),
              "R { id: 18446744073709551615, ok: true }");
}

TEST(FloatText, QuotedDebugText) {
    EXPECT_EQ(debug_quoted("Open Long"), "\"Open Long\"");
    EXPECT_EQ(debug_quoted("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
    // The length is given so that the view holds exactly the one control byte. Such a byte becomes
    // a braced hex escape, while the dash in the next check, which is printable, passes through
    // unchanged.
    EXPECT_EQ(debug_quoted(std::string_view("\x01", 1)), "\"\\u{1}\"");
    EXPECT_EQ(debug_quoted("Long > Short \u2014"), "\"Long > Short \u2014\"");
}

}  // namespace
