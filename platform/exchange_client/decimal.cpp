#include "platform/exchange_client/decimal.hpp"

#include <charconv>
#include <cmath>

namespace platform::exchange_client {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_decimal_text(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && digit(text[i])) ++i, ++digits;
    }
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

std::optional<double> Decimal::to_double() const {
    if (!is_decimal_text(text)) return std::nullopt;
    std::string_view view = text;
    if (!view.empty() && view.front() == '+') view.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (ec != std::errc{} || end != view.data() + view.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace platform::exchange_client
