/*
 * Keeps running averages of gains and losses, one close at a time, and turns them into an RSI
 * between 0 and 100.
 */
#include "core/engine/rsi14.hpp"

#include <algorithm>

namespace brackwater {
namespace {

// A loss average near zero gives 100 instead of a division by zero. Gain 0.2 with loss 0.1 gives
// 100 - 100 / 3, about 66.7.
double from_averages(double gain, double loss) { return loss < 1e-14 ? 100.0 : 100.0 - 100.0 / (gain / loss + 1.0); }

}  // namespace

void Rsi14::on_close(double close) {
    if (!previous_close) {
        previous_close = close;
        close_count = 1;
        return;
    }
    const double change = close - *previous_close;
    const double gain = std::max(change, 0.0);
    const double loss = std::max(-change, 0.0);
    close_count += 1;
    previous_close = close;
    if (close_count <= 14) {
        avg_gain += gain / 14.0;
        avg_loss += loss / 14.0;
        if (close_count == 14) value = from_averages(avg_gain, avg_loss);
        return;
    }
    avg_gain = (avg_gain * 13.0 + gain) / 14.0;
    avg_loss = (avg_loss * 13.0 + loss) / 14.0;
    value = from_averages(avg_gain, avg_loss);
}

}  // namespace brackwater
