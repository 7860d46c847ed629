/*
 * Ranks values against a sliding window by keeping a ring of the raw values beside a histogram of
 * them. Each insert updates both, and the ring supplies the values to count again when the bin
 * edges move. Ranks and quantiles come from the bins, so they are approximate.
 */
#include "core/primitives/rolling_percentile.hpp"

#include <algorithm>
#include <cmath>

namespace brackwater {

RollingPercentile::RollingPercentile(std::size_t capacity, std::size_t bin_count)
    : values_(capacity), bins_(bin_count), until_rebuild_(capacity) {}

void RollingPercentile::recount_newest(std::size_t n) {
    values_.for_each_newest(n, [this](double v) { bins_.add(v); });
}

void RollingPercentile::insert(double value) {
    const bool was_empty = values_.is_empty();
    std::size_t staying = values_.len();
    // The oldest value leaves the bins here but stays in the ring until the push, so a recount
    // after widening must cover just the newer ones.
    if (values_.is_full()) {
        bins_.remove(values_.oldest());
        --staying;
    }
    if (was_empty || value < bins_.min() || value > bins_.max()) {
        bins_.widen_to(value);
        recount_newest(staying);
    }
    bins_.add(value);
    values_.push(value);

    ++inserts_;
    if (--until_rebuild_ == 0) {
        until_rebuild_ = values_.capacity();
        double lowest = values_.back(0);
        double highest = lowest;
        values_.for_each_newest(values_.len(), [&](double v) {
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        });
        // Fitting the range to the values held lets it shrink after an outlier has left. If all
        // are equal, range and counts stay as they are.
        if (bins_.rebuild_to(lowest, highest)) {
            recount_newest(values_.len());
        }
    }
}

double RollingPercentile::rank(double value) const {
    if (values_.is_empty()) {
        return 0.0;
    }
    return bins_.rank(value, values_.len());
}

double RollingPercentile::value_at(double q) const {
    if (values_.is_empty()) {
        return 0.0;
    }
    const double target = q * static_cast<double>(values_.len());
    const double width = (bins_.max() - bins_.min()) / static_cast<double>(bins_.bin_count());
    // The running sum is a whole number, so it reaches the target exactly when it reaches the
    // target rounded up: the walk compares integers only.
    if (!(target <= static_cast<double>(values_.len()))) {
        return bins_.max();  // no bin reaches it (also NaN)
    }
    const auto needed = target > 0.0 ? static_cast<std::uint64_t>(std::ceil(target)) : 0;
    const auto& counts = bins_.counts();
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0) {
            continue;
        }
        const std::uint64_t before = sum;
        sum += counts[i];
        if (sum >= needed) {
            // Treats the values of a bin as evenly spread: with counts 2, 0, 3 and q = 0.5 the
            // target is 2.5, the walk stops at bin 2 and into is 0.5 / 3.
            const double into = (target - static_cast<double>(before)) / static_cast<double>(counts[i]);
            return bins_.min() + (static_cast<double>(i) + into) * width;
        }
    }
    return bins_.max();
}

}  // namespace brackwater
