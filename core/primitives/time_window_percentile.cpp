/*
 * Ranks values against those inserted within a time span, held in a circular queue beside a
 * histogram. An insert first expires old entries, then makes room, then fits the range and counts
 * the new value. Queue and bins must change together, because a recount takes its values from the
 * queue.
 */
#include "core/primitives/time_window_percentile.hpp"

#include "core/primitives/saturating.hpp"

#include <algorithm>
#include <cassert>

namespace brackwater {

TimeWindowPercentile::TimeWindowPercentile(std::uint64_t window_secs, std::size_t bin_count,
                                           std::size_t max_entries)
    : slots_(max_entries),
      bins_(bin_count),
      window_us_(window_secs * 1'000'000) {
    assert(max_entries >= 1);
}

void TimeWindowPercentile::drop_oldest() {
    bins_.remove(at(0).value);
    if (total_ > 0) {
        --total_;
    }
    head_ = (head_ + 1) % slots_.size();
    --size_;
}

void TimeWindowPercentile::append(const Entry& entry) {
    slots_[(head_ + size_) % slots_.size()] = entry;
    ++size_;
}

void TimeWindowPercentile::recount_all() {
    for (std::size_t i = 0; i < size_; ++i) {
        bins_.add(at(i).value);
    }
}

void TimeWindowPercentile::insert(std::uint64_t ts_us, double value) {
    const bool was_empty = size_ == 0;
    // Stamps below the window length give a cutoff of 0, so nothing expires. At 400 s with a 300 s
    // window, an entry stamped exactly 100 s is kept.
    const std::uint64_t cutoff = saturating_elapsed(ts_us, window_us_);
    while (size_ > 0 && at(0).ts_us < cutoff) {
        drop_oldest();
    }
    if (size_ == slots_.size()) {
        drop_oldest();
    }
    if (was_empty || size_ == 0 || value < bins_.min() || value > bins_.max()) {
        bins_.widen_to(value);
        // The new value is not in the queue yet, so the add below counts it exactly once.
        recount_all();
    }
    bins_.add(value);
    ++total_;
    append(Entry{ts_us, value});

    ++inserts_;
    if (inserts_ % kRebuildEvery == 0) {
        double lowest = at(0).value;
        double highest = lowest;
        for (std::size_t i = 0; i < size_; ++i) {
            lowest = std::min(lowest, at(i).value);
            highest = std::max(highest, at(i).value);
        }
        if (bins_.rebuild_to(lowest, highest)) {
            recount_all();
        }
    }
}

double TimeWindowPercentile::rank(double value) const {
    if (total_ == 0) {
        return 0.0;
    }
    return bins_.rank(value, total_);
}

}  // namespace brackwater
