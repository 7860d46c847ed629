#pragma once
// Percentile rank of a value among the values inserted in the last `window_us` microseconds.
// Entries expire only on insert. The queue is held in a ring of `max_entries` slots, all taken
// and written at construction, so a window filling up while trading neither moves entries
// nor raises the process's memory. Past the bound the oldest entry leaves early, so a flood of
// inserts cannot exhaust memory. The bound is far above what one window holds in ordinary
// markets; below it results do not depend on it.

#include "core/primitives/percentile_bins.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brackwater {

class TimeWindowPercentile {
public:
    static constexpr std::size_t kDefaultMaxEntries = std::size_t{1} << 20;
    static constexpr std::uint64_t kRebuildEvery = 500;

    TimeWindowPercentile(std::uint64_t window_secs, std::size_t bin_count,
                         std::size_t max_entries = kDefaultMaxEntries);

    void insert(std::uint64_t ts_us, double value);
    // In [0, 1]; 0 while nothing is counted. Uses the state of the last insert.
    double rank(double value) const;

    std::size_t len() const { return size_; }
    std::uint32_t total() const { return total_; }
    std::uint64_t inserts() const { return inserts_; }
    std::uint64_t window_us() const { return window_us_; }
    std::size_t max_entries() const { return slots_.size(); }
    double min() const { return bins_.min(); }
    double max() const { return bins_.max(); }
    std::size_t bin_count() const { return bins_.bin_count(); }
    const std::vector<std::uint32_t>& bin_counts() const { return bins_.counts(); }

private:
    struct Entry {
        std::uint64_t ts_us = 0;
        double value = 0.0;
    };

    const Entry& at(std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }
    void drop_oldest();
    void append(const Entry& entry);
    void recount_all();

    std::vector<Entry> slots_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    PercentileBins bins_;
    std::uint64_t window_us_;
    std::uint64_t inserts_ = 0;
    std::uint32_t total_ = 0;
};

}  // namespace brackwater
