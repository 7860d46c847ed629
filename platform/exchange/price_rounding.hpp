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

// The size at `size_decimals` decimals, rounded on its shortest decimal form like prices
// (0.000065 at 5 decimals is 0.00007, not the 0.00006 of its binary value), halves away
// from zero. Zero and non-finite sizes are returned as they are.
double round_size(double size, unsigned size_decimals);

}  // namespace platform::exchange
