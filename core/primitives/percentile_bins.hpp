#pragma once
// The histogram both percentile structures rank against: a range [min, max] cut into equal
// bins. The owner holds the values and decides when the range widens or is rebuilt.

#include "core/primitives/saturating.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace brackwater {

class PercentileBins {
public:
    explicit PercentileBins(std::size_t bin_count);

    // floor(bin_count x (v - min) / (max - min)) saturated into [0, bin_count - 1]; bin 0
    // while the range is empty.
    std::size_t bin_of(double v) const {
        if (max_ <= min_) {
            return 0;
        }
        const double position = static_cast<double>(bins_.size()) * (v - min_) / (max_ - min_);
        return saturating_index(position, bins_.size());
    }

    void add(double v) { ++bins_[bin_of(v)]; }
    void remove(double v);  // never below 0
    void clear();

    // Stretches the range to take in x with a 20 % margin and clears every bin; the caller
    // counts its values again.
    void widen_to(double x);
    // Sets the range to [lowest, highest] padded by 10 % of their difference and clears every
    // bin; returns false, changing nothing, when highest is not above lowest.
    bool rebuild_to(double lowest, double highest);

    // (counts below the bin of x + half the count of that bin) / total.
    double rank(double x, std::uint64_t total) const;

    double min() const { return min_; }
    double max() const { return max_; }
    std::size_t bin_count() const { return bins_.size(); }
    const std::vector<std::uint32_t>& counts() const { return bins_; }

private:
    std::vector<std::uint32_t> bins_;
    double min_ = std::numeric_limits<double>::max();
    double max_ = -std::numeric_limits<double>::max();
};

}  // namespace brackwater
