#pragma once
// Percentile rank of a value among the last `capacity` inserted values, read from a histogram
// whose range widens when a value falls outside it and is rebuilt every `capacity` inserts.

#include "core/primitives/percentile_bins.hpp"
#include "core/primitives/ring_buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brackwater {

class RollingPercentile {
public:
    RollingPercentile(std::size_t capacity, std::size_t bin_count);

    void insert(double value);
    // In [0, 1]; 0 while empty.
    double rank(double value) const;
    // The value below which a fraction q of the window lies; 0 while empty.
    double value_at(double q) const;

    std::size_t len() const { return values_.len(); }
    std::size_t capacity() const { return values_.capacity(); }
    std::uint64_t inserts() const { return inserts_; }
    double min() const { return bins_.min(); }
    double max() const { return bins_.max(); }
    std::size_t bin_count() const { return bins_.bin_count(); }
    const std::vector<std::uint32_t>& bin_counts() const { return bins_.counts(); }

private:
    void recount_newest(std::size_t n);

    RingBuffer<double> values_;
    PercentileBins bins_;
    std::uint64_t inserts_ = 0;
    std::size_t until_rebuild_;  // inserts left before the next multiple of the capacity
};

}  // namespace brackwater
