#include "platform/text/float_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace platform::text {
namespace {

using Buffer = std::array<char, 400>;  // a shortest fixed double needs at most ~330 chars

std::string_view shortest(Buffer& buf, double value, std::chars_format format) {
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, format);
    return ec == std::errc{} ? std::string_view(buf.data(), end - buf.data()) : std::string_view{};
}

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
    const auto e = sci.find('e');
    out += sci.substr(0, e + 1);
    std::size_t i = e + 1;
    if (sci[i] == '+') ++i;
    else if (sci[i] == '-') out += sci[i++];
    while (i + 1 < sci.size() && sci[i] == '0') ++i;
    out += sci.substr(i);
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

void append_debug_float(std::string& out, double value) {
    if (append_non_finite(out, value)) return;
    Buffer buf;
    const double magnitude = std::fabs(value);
    if ((magnitude != 0.0 && magnitude < 1e-4) || magnitude >= 1e16) {
        append_compact_exponent(out, shortest(buf, value, std::chars_format::scientific));
        return;
    }
    const auto text = shortest(buf, value, std::chars_format::fixed);
    out += text;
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
    if (!std::isfinite(value) || value == 0.0) return "0";
    Buffer buf;
    return std::string(shortest(buf, value, std::chars_format::fixed));
}

std::optional<double> parse_decimal(std::string_view text) {
    std::string_view rest = text;
    std::size_t skip = 0;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) skip = 1;
    std::string_view body = rest.substr(skip);

    const auto e = body.find_first_of("eE");
    const std::string_view mantissa = body.substr(0, e);
    if (e != std::string_view::npos) {
        std::string_view exponent = body.substr(e + 1);
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.remove_prefix(1);
        if (!all_digits(exponent)) return std::nullopt;
    }
    const auto dot = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
    const bool whole_ok = whole.empty() || all_digits(whole);
    const bool fraction_ok = fraction.empty() || all_digits(fraction);
    if (!whole_ok || !fraction_ok || (whole.empty() && fraction.empty())) return std::nullopt;

    // from_chars takes no leading '+'; the sign was validated above.
    const char* first = text.data() + (skip == 1 && text[0] == '+' ? 1 : 0);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string debug_optional_float(const std::optional<double>& value) {
    if (!value) return "None";
    std::string out = "Some(";
    append_debug_float(out, *value);
    out += ')';
    return out;
}

}  // namespace platform::text
