#pragma once
// Highs and lows of closed bars, to tell whether two series (price and an indicator) diverge.

#include "core/primitives/ring_buffer.hpp"

#include <cstddef>
#include <limits>

namespace brackwater {

class SwingTracker {
public:
    explicit SwingTracker(std::size_t capacity);

    void observe(double value);
    // Pushes the bar's high and low and starts a new bar; a bar that saw no value is skipped.
    void close_bar();
    // Lower low here against a higher low there, or else higher high here against a lower high
    // there, over the last two closed bars of each. The price tracker calls it with the
    // indicator tracker as `other`.
    bool diverges_from(const SwingTracker& other) const;

    const RingBuffer<double>& highs() const { return highs_; }
    const RingBuffer<double>& lows() const { return lows_; }
    double current_high() const { return current_high_; }
    double current_low() const { return current_low_; }

private:
    RingBuffer<double> highs_;
    RingBuffer<double> lows_;
    double current_high_ = -std::numeric_limits<double>::infinity();
    double current_low_ = std::numeric_limits<double>::infinity();
};

}  // namespace brackwater
