#include "platform/exchange/price_rounding.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace platform::exchange {
namespace {

// A positive decimal digits * 10^exponent with no trailing zero in digits.
struct Decimal {
    std::uint64_t digits = 0;
    int digit_count = 0;
    int exponent = 0;
};

// The shortest round-trip decimal of a positive finite double.
Decimal shortest_decimal(double value) {
    std::array<char, 64> text;
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value,
                                      std::chars_format::scientific);
    Decimal decimal;
    const char* p = text.data();
    for (; p != result.ptr && *p != 'e'; ++p) {
        if (*p == '.') continue;
        decimal.digits = decimal.digits * 10 + static_cast<std::uint64_t>(*p - '0');
        ++decimal.digit_count;
    }
    int scientific_exponent = 0;
    std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, result.ptr, scientific_exponent);
    decimal.exponent = scientific_exponent - (decimal.digit_count - 1);
    return decimal;
}

std::uint64_t power_of_ten(int n) {
    std::uint64_t p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

double to_double(std::uint64_t digits, int exponent) {
    std::array<char, 48> text;
    const int length = std::snprintf(text.data(), text.size(), "%llue%d",
                                     static_cast<unsigned long long>(digits), exponent);
    double value = 0.0;
    std::from_chars(text.data(), text.data() + length, value);
    return value;
}

// `decimal` at `decimals` places, fewer than it has; an exact half goes up when `half_up`,
// else down.
double rounded(const Decimal& decimal, int decimals, bool half_up) {
    const int dropped = -decimal.exponent - decimals;
    if (dropped > decimal.digit_count) return 0.0;  // below half a unit
    const std::uint64_t divisor = power_of_ten(dropped);
    std::uint64_t units = decimal.digits / divisor;
    const std::uint64_t rest = decimal.digits % divisor;
    if (rest > divisor / 2 || (half_up && rest == divisor / 2)) ++units;
    return to_double(units, -decimals);
}

}  // namespace

double round_price(double price, unsigned max_price_decimals) {
    if (!std::isfinite(price) || price <= 0.0) return std::round(price);

    const Decimal decimal = shortest_decimal(price);
    // ceil(log10) of digits * 10^exponent, exactly: only a lone digit 1 is a power of ten.
    const int magnitude = decimal.exponent + decimal.digit_count;
    const int e = (decimal.digits == 1) ? magnitude - 1 : magnitude;
    const int decimals = e < 6 ? std::min(5 - e, static_cast<int>(max_price_decimals)) : 0;

    if (-decimal.exponent <= decimals) return price;  // already on the tick
    return rounded(decimal, decimals, false);
}

double round_size(double size, unsigned size_decimals) {
    if (!std::isfinite(size) || size == 0.0) return size;
    const Decimal decimal = shortest_decimal(std::abs(size));
    if (-decimal.exponent <= static_cast<long long>(size_decimals)) return size;
    return std::copysign(rounded(decimal, static_cast<int>(size_decimals), true), size);
}

}  // namespace platform::exchange
