#pragma once
// Rounding of order prices and sizes onto what the exchange accepts.

namespace platform::exchange {

// The price on the exchange's tick, taken from the shortest decimal form of `price`:
// e = ceil(log10(price)); d = min(5 - e, max_price_decimals) while e < 6, else 0;
// round to d decimals with halves toward zero. So at most 5 significant figures,
// never more than `max_price_decimals` decimals, whole numbers from 100,000 up.
// Zero, negative and non-finite prices have no tick and are rounded to the nearest
// whole number instead (halves away from zero; NaN stays NaN).
double round_price(double price, unsigned max_price_decimals);

// round(size * 10^size_decimals) / 10^size_decimals, halves away from zero.
double round_size(double size, unsigned size_decimals);

}  // namespace platform::exchange
