#pragma once
// Wilder's 14-period RSI over closed candles of one timeframe. The 14th close sets the first
// value (13 changes, each divided by 14); smoothing starts with the 15th.

#include <cstdint>
#include <optional>

namespace brackwater {

struct Rsi14 {
    std::optional<double> previous_close;
    double value = 50.0;
    double avg_gain = 0.0;
    double avg_loss = 0.0;
    std::uint64_t close_count = 0;

    void on_close(double close);
};

}  // namespace brackwater
