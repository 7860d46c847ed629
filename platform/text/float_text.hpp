#pragma once
// Number texts in the forms the log, the database and the exchange expect.

#include "platform/result/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// Shortest text that reads back to the same double, debug form: a whole number keeps
// one decimal ("101.0", "-0.0"); |x| < 1e-4 (non-zero) or |x| >= 1e16 use the exponent
// form without padding or '+' ("1e-5", "1.5e16"); "NaN", "inf", "-inf".
std::string debug_float(double value);
void append_debug_float(std::string& out, double value);

// Shortest round-trip text without exponent and without a forced ".0" ("101", "0.5",
// "1000000"); "NaN", "inf", "-inf".
std::string display_float(double value);

// Plain decimal for the exchange's wire: no exponent, no trailing zeros, no "-0".
// The value is taken as its shortest round-trip decimal. Non-finite values give "0".
std::string plain_decimal(double value);

// Strict decimal text to the nearest double: optional sign, digits with an optional
// fraction, optional exponent. Rejects empty text, "nan", "inf", hex and trailing junk.
std::optional<double> parse_decimal(std::string_view text);

// Optional sign, digits with an optional fraction, optional exponent: the texts parse_decimal reads.
bool is_decimal_text(std::string_view text);

// Decimal text that no double holds ("1e400", "1e-400"). Read as 0 it would pass for no value at
// all, so readers refuse it like any unreadable text.
bool outside_double_range(std::string_view text);

// parse_decimal, or why it gives none: "not a decimal: \"abc\"" or "outside a double's range: 1e400".
platform::Result<double> read_decimal(std::string_view text);

// Debug form of an optional value: "Some(1.5)" / "None".
std::string debug_optional_float(const std::optional<double>& value);

}  // namespace platform::text
