#include "platform/exchange/wire_decimal.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace platform::exchange {

Result<std::string> wire_decimal(double value) {
    if (!std::isfinite(value)) return Error{"price or size is not a finite number"};
    if (value == 0.0) return std::string("0");

    // Shortest round-trip digits in scientific form ("-d.ddde±x"), laid out plainly. Fixed
    // notation from to_chars would print the exact binary value of large numbers instead.
    std::array<char, 32> scientific;
    const auto [end, ec] = std::to_chars(scientific.data(), scientific.data() + scientific.size(), value,
                                         std::chars_format::scientific);
    if (ec != std::errc{}) return Error{"price or size has no decimal form"};

    std::string text;
    const char* p = scientific.data();
    if (*p == '-') {
        text.push_back('-');
        ++p;
    }
    std::array<char, 20> digits;
    int digit_count = 0;
    for (; *p != 'e'; ++p) {
        if (*p != '.') digits[digit_count++] = *p;
    }
    int exponent = 0;
    std::from_chars(p[1] == '+' ? p + 2 : p + 1, end, exponent);

    // The value is 0.d1d2… × 10^(exponent + 1): `point` digits stand before the point.
    const int point = exponent + 1;
    if (point <= 0) {
        text.append("0.");
        text.append(static_cast<std::size_t>(-point), '0');
        text.append(digits.data(), static_cast<std::size_t>(digit_count));
    } else if (point >= digit_count) {
        text.append(digits.data(), static_cast<std::size_t>(digit_count));
        text.append(static_cast<std::size_t>(point - digit_count), '0');
    } else {
        text.append(digits.data(), static_cast<std::size_t>(point));
        text.push_back('.');
        text.append(digits.data() + point, static_cast<std::size_t>(digit_count - point));
    }
    return text;
}

}  // namespace platform::exchange
