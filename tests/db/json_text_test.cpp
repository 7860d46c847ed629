/*
 * Checks JsonText against independent references: debug_float for numbers, the nlohmann parser for
 * strings, and a std::string built in parallel for bulk growth. number_text gives each number its
 * own buffer, so values cannot affect each other. The growth test also moves the filled buffer,
 * then clears and reuses the target.
 */
#include "app/db/json_text.hpp"

#include "platform/text/float_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

namespace tarnwell::db {
namespace {

std::string number_text(double value) {
    JsonText text;
    text.append_double(value);
    return std::string(text.view());
}

TEST(JsonText, NumbersAreTheShortestDebugFormOrNull) {
    const double values[] = {0.0, -0.0, 1.0, -50.0, 0.1, 1e-4, 9.999999999999999e-5, 1e-7, 5e-324, 123456.789,
                             9999999999999998.0, 1e16, -2.5e20, DBL_MAX, -DBL_MIN, 60123.45000000001};
    for (double value : values) EXPECT_EQ(number_text(value), platform::text::debug_float(value)) << value;

    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int i = 0; i < 100'000; ++i) {
        // Multiplies a number within 10 of zero by a power of two between 2^-90 and 2^90, so the
        // sweep reaches very small and very large magnitudes.
        const double value = std::ldexp(mantissa(random), exponent(random) * 3);
        ASSERT_EQ(number_text(value), platform::text::debug_float(value)) << value;
    }

    EXPECT_EQ(number_text(std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ(number_text(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(number_text(-std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonText, StringsAreEscapedAndReadBack) {
    // The explicit length 5 keeps the null byte and the x after it, which a plain literal
    // conversion would cut off.
    const std::string texts[] = {"", "plain", "quote \" and \\ backslash", "line\nfeed\r\ttab", std::string("nul\0x", 5),
                                 "\x01\x1f control", "unicode \xc3\xa9\xe2\x82\xac"};
    for (const std::string& original : texts) {
        JsonText text;
        text.append_string(original);
        EXPECT_EQ(nlohmann::json::parse(text.view()).get<std::string>(), original);
    }
}

TEST(JsonText, GrowingPastTheMappingKeepsTheContent) {
    JsonText text;
    std::string expected;
    for (std::int64_t i = 0; i < 2'000'000; ++i) {  // about 15 MB
        text.append_int(i * 7);
        text.push_back(',');
        expected += std::to_string(i * 7);
        expected += ',';
    }
    ASSERT_EQ(text.size(), expected.size());
    // Compared as a bool so that a mismatch does not print both megabyte-sized texts.
    EXPECT_TRUE(text.view() == expected);

    JsonText moved = std::move(text);
    EXPECT_EQ(moved.size(), expected.size());
    moved.clear();
    moved.append("[]");
    EXPECT_EQ(moved.view(), "[]");
}

}  // namespace
}  // namespace tarnwell::db
