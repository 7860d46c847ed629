#pragma once
// Volume-synchronised probability of informed trading over adaptive volume buckets.

#include "core/ingestion/events.hpp"
#include "core/primitives/averages.hpp"
#include "core/primitives/ring_buffer.hpp"
#include "core/primitives/time_window_percentile.hpp"

#include <cstdint>
#include <utility>

namespace brackwater {

struct VpinConfig {
    double bucket_size = 0.1;
    double percentile_threshold = 0.8;
    std::uint64_t window_secs = 1'800;
};

struct VpinOutput {
    double vpin_rolling = 0.0;
    double vpin_directional = 0.0;
    double vpin_change = 0.0;
    double vpin_percentile = 0.0;
};

struct VpinChanges {
    bool bucket_completed = false;
    bool threshold_crossed = false;
    bool direction_flipped = false;
    friend bool operator==(const VpinChanges&, const VpinChanges&) = default;
};

class VpinProcessor {
public:
    // One trade completes at most this many buckets; whole buckets beyond it are dropped and
    // only the part below one bucket stays open. A trade of a coin with a tiny unit price
    // could otherwise mean millions of passes. The resized bucket is a fifth of a minute's
    // volume, so reaching the cap takes a trade of some 2,000 minutes' volume; at the
    // smallest bucket size, a tenth of the configured 0.1, it is 100 units in one trade.
    static constexpr std::uint64_t kMaxBucketsPerTrade = 10'000;
    // The percentile window keeps at most this many bucket values (about 146 buckets a
    // second over 30 minutes; 4 MB, taken when the processor is built); past it the oldest
    // leave early.
    static constexpr std::size_t kMaxWindowBuckets = std::size_t{1} << 18;

    explicit VpinProcessor(const VpinConfig& config);

    VpinChanges update(const EngineEvent::Trade& trade);

    std::uint64_t bucket_count() const { return bucket_count_; }
    double bucket_size() const { return bucket_size_; }
    double open_volume() const { return total_; }
    std::size_t window_buckets() const { return percentile_.len(); }

    VpinOutput output;

private:
    void complete_bucket(const EngineEvent::Trade& trade, VpinChanges& changes);

    RingBuffer<std::pair<double, double>> bucket_imbalances_;  // (absolute, signed)
    TimeWindowPercentile percentile_;
    Ema volume_rate_;  // volume per minute
    double buy_ = 0.0;
    double sell_ = 0.0;
    double total_ = 0.0;
    double bucket_size_;
    double min_bucket_size_;
    double max_bucket_size_;
    std::uint64_t last_trade_time_ = 0;  // 0: none
    std::uint64_t bucket_count_ = 0;
    double percentile_threshold_;
    std::uint32_t buckets_since_resize_ = 0;
    std::int8_t directional_sign_ = 0;
};

}  // namespace brackwater
