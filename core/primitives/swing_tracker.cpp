/*
 * Reduces a stream of values to one high and one low per bar, then compares the last two bars of
 * two such series. Values enter through observe, and close_bar moves the running extremes into the
 * rings. The comparison reads closed bars alone.
 */
#include "core/primitives/swing_tracker.hpp"

namespace brackwater {

SwingTracker::SwingTracker(std::size_t capacity) : highs_(capacity), lows_(capacity) {}

void SwingTracker::observe(double value) {
    if (value > current_high_) {
        current_high_ = value;
    }
    if (value < current_low_) {
        current_low_ = value;
    }
}

void SwingTracker::close_bar() {
    // An untouched high marks a bar without values; skipping it keeps its infinities out of the
    // rings.
    if (current_high_ == -std::numeric_limits<double>::infinity()) {
        return;
    }
    highs_.push(current_high_);
    lows_.push(current_low_);
    current_high_ = -std::numeric_limits<double>::infinity();
    current_low_ = std::numeric_limits<double>::infinity();
}

bool SwingTracker::diverges_from(const SwingTracker& other) const {
    if (highs_.len() < 2 || lows_.len() < 2 || other.highs_.len() < 2 || other.lows_.len() < 2) {
        return false;
    }
    const bool lower_low = lows_.back(1) > lows_.back(0);
    const bool other_higher_low = other.lows_.back(0) > other.lows_.back(1);
    if (lower_low && other_higher_low) {
        return true;
    }
    const bool higher_high = highs_.back(0) > highs_.back(1);
    const bool other_lower_high = other.highs_.back(1) > other.highs_.back(0);
    return higher_high && other_lower_high;
}

}  // namespace brackwater
