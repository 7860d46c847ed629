#pragma once
// An exact decimal as the exchange writes it: kept as its text so nothing is lost before
// the caller decides how to convert it.

#include "platform/text/float_text.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace platform::exchange_client {

struct Decimal {
    std::string text;

    // Nearest double; none when the text does not read as a finite number.
    std::optional<double> to_double() const;
    // Nearest double, 0 when it does not convert (how the callers treat unreadable values).
    double or_zero() const { return to_double().value_or(0.0); }

    friend bool operator==(const Decimal&, const Decimal&) = default;
};

using text::is_decimal_text;

}  // namespace platform::exchange_client
