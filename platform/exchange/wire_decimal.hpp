#pragma once
// Decimal text of prices and sizes as the exchange's wire expects them.

#include <string>

#include "platform/result/result.hpp"

namespace platform::exchange {

// The shortest decimal that reads back to `value`, written without exponent, without
// trailing zeros or a trailing point, and "0" for negative zero ("1670.1", "0.0147",
// "100"; 1.23456789e20 gives its shortest digits padded with zeros). Fails for NaN and
// infinities, which have no decimal form.
Result<std::string> wire_decimal(double value);

}  // namespace platform::exchange
