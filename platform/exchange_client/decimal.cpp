/*
 * Conversion is delegated to the shared text parser, which reports unreadable text as none.
 */
#include "platform/exchange_client/decimal.hpp"

namespace platform::exchange_client {

std::optional<double> Decimal::to_double() const { return text::parse_decimal(text); }

}  // namespace platform::exchange_client
