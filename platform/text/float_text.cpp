/*
 * Turns doubles into text and decimal text back into doubles, independent of the locale. The
 * writers share shortest(), which finds the fewest digits that read back to the same value, and
 * differ in how they treat exponents, whole numbers, zero and non-finite values. On the reading
 * side parse_decimal converts, is_decimal_text checks the form alone, and read_decimal combines
 * the two to say why a text was refused.
 */
#include "platform/text/float_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace platform::text {
namespace {

using Buffer = std::array<char, 400>;  // a shortest fixed double needs at most ~330 chars

// The view points into `buf`, so it must be used before the buffer goes away or is written again.
// It is empty if the text did not fit.
std::string_view shortest(Buffer& buf, double value, std::chars_format format) {
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, format);
    return ec == std::errc{} ? std::string_view(buf.data(), end - buf.data()) : std::string_view{};
}

// Returns true when it has written the value, which tells the caller to stop there.
bool append_non_finite(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

// "1.5e-05" -> "1.5e-5", "1e+16" -> "1e16".
void append_compact_exponent(std::string& out, std::string_view sci) {
    // to_chars writes a sign and at least two exponent digits. For "1.5e-05" this copies "1.5e",
    // then "-", skips the "0" and appends "5"; the skipping loop stops before the last digit, so
    // an exponent is never left empty.
    const auto e = sci.find('e');
    out += sci.substr(0, e + 1);
    std::size_t i = e + 1;
    if (sci[i] == '+') ++i;
    else if (sci[i] == '-') out += sci[i++];
    while (i + 1 < sci.size() && sci[i] == '0') ++i;
    out += sci.substr(i);
}

}  // namespace

void append_debug_float(std::string& out, double value) {
    if (append_non_finite(out, value)) return;
    Buffer buf;
    const double magnitude = std::fabs(value);
    // Zero is kept out of the exponent form, so 0.0 gives "0.0". 0.00001 gives "1e-5", while
    // 0.0001 is still written in full.
    if ((magnitude != 0.0 && magnitude < 1e-4) || magnitude >= 1e16) {
        append_compact_exponent(out, shortest(buf, value, std::chars_format::scientific));
        return;
    }
    const auto text = shortest(buf, value, std::chars_format::fixed);
    out += text;
    // Marks a whole number as a float: 101 comes out of shortest() as "101" and ends as "101.0".
    if (text.find('.') == std::string_view::npos) out += ".0";
}

std::string debug_float(double value) {
    std::string out;
    append_debug_float(out, value);
    return out;
}

std::string display_float(double value) {
    std::string out;
    if (append_non_finite(out, value)) return out;
    Buffer buf;
    out += shortest(buf, value, std::chars_format::fixed);
    return out;
}

std::string plain_decimal(double value) {
    // The comparison also holds for -0.0, which to_chars would write as "-0".
    if (!std::isfinite(value) || value == 0.0) return "0";
    Buffer buf;
    return std::string(shortest(buf, value, std::chars_format::fixed));
}

std::optional<double> parse_decimal(std::string_view text) {
    // from_chars already refuses hex, a bare sign and exponent-less 'e'; what it would accept
    // beyond plain decimals ("inf", "nan") all starts with a letter, so check the first char.
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes no leading '+', so it is skipped here. The check after it refuses "+-5",
    // which would otherwise be read as -5.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return std::nullopt;
    }
    const char* body = first != last && *first == '-' ? first + 1 : first;
    if (body == last || !((*body >= '0' && *body <= '9') || *body == '.')) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // Both tests are needed: "1e400" fails with a range error, while "1.5x" converts without error
    // but leaves `end` before the "x".
    if (ec != std::errc{} || end != last) return std::nullopt;
    return value;
}

bool is_decimal_text(std::string_view text) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && digit(text[i])) ++i, ++digits;
    }
    // One digit on either side of the point is enough, so "5." and ".5" pass while "." and "-" do
    // not.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && digit(text[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == text.size();
}

// A text of the right form can only fail to parse because of its size, so the two results together
// single out the range case.
bool outside_double_range(std::string_view text) { return is_decimal_text(text) && !parse_decimal(text); }

platform::Result<double> read_decimal(std::string_view text) {
    if (const auto value = parse_decimal(text)) return *value;
    if (outside_double_range(text)) return platform::Error{"outside a double's range: " + std::string(text)};
    return platform::Error{"not a decimal: \"" + std::string(text) + "\""};
}

std::string debug_optional_float(const std::optional<double>& value) {
    if (!value) return "None";
    std::string out = "Some(";
    append_debug_float(out, *value);
    out += ')';
    return out;
}

}  // namespace platform::text
