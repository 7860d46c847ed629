/*
 * Counts values in equal bins over a range and turns the counts into a percentile rank. Changing
 * the range empties the bins, since old counts mean nothing under new edges, so the owner must add
 * its values again. A rank is only as fine as one bin.
 */
#include "core/primitives/percentile_bins.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace brackwater {

PercentileBins::PercentileBins(std::size_t bin_count) : bins_(bin_count, 0) {
    assert(bin_count >= 1);
}

void PercentileBins::remove(double v) {
    auto& count = bins_[bin_of(v)];
    if (count > 0) {
        --count;
    }
}

void PercentileBins::clear() { std::fill(bins_.begin(), bins_.end(), 0u); }

void PercentileBins::widen_to(double x) {
    const double new_min = std::fmin(min_, x);
    const double new_max = std::fmax(max_, x);
    double margin = 0.0;
    if (new_min != new_max) {
        margin = 0.2 * (new_max - new_min);
    } else {
        // A first value has no spread to scale by: 50 gives the range [40, 60], and a value near 0
        // gets a margin of 1.
        margin = std::fabs(x) < 1e-10 ? 1.0 : 0.2 * std::fabs(x);
    }
    min_ = new_min - margin;
    max_ = new_max + margin;
    clear();
}

bool PercentileBins::rebuild_to(double lowest, double highest) {
    if (!(highest > lowest)) {
        return false;
    }
    const double pad = 0.1 * (highest - lowest);
    min_ = lowest - pad;
    max_ = highest + pad;
    clear();
    return true;
}

double PercentileBins::rank(double x, std::uint64_t total) const {
    const std::size_t bin = bin_of(x);
    std::uint64_t below = 0;
    for (std::size_t i = 0; i < bin; ++i) {
        below += bins_[i];
    }
    return (static_cast<double>(below) + 0.5 * static_cast<double>(bins_[bin])) /
           static_cast<double>(total);
}

}  // namespace brackwater
