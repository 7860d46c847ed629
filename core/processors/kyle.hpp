#pragma once
// Kyle's lambda: the price impact of signed volume, regressed over the last 50 volume buckets.

#include "core/ingestion/events.hpp"
#include "core/primitives/averages.hpp"
#include "core/primitives/ring_buffer.hpp"

#include <cstdint>
#include <utility>

namespace brackwater {

struct KyleProcessor {
    // One trade completes at most this many buckets: 1,000 base units at the 0.1 bucket, far
    // above any single trade in a large-unit coin. Past it the remaining whole buckets are
    // skipped and only the part of a bucket left over stays open, so a huge trade in a
    // small-unit coin cannot stall the engine.
    static constexpr std::uint64_t kMaxBucketsPerTrade = 10'000;
    static constexpr std::size_t kMinBuckets = 5;

    RingBuffer<std::pair<double, double>> buckets{50};  // (signed volume, return in bps)
    double buy_volume = 0.0;
    double sell_volume = 0.0;
    double total_volume = 0.0;
    double start_price = 0.0;  // 0: not yet set
    double bucket_size = 0.1;
    EwStats lambda_stats{2.0 / 101.0};

    double kyle_lambda = 0.0;
    double kyle_lambda_zscore = 0.0;
    double kyle_r_squared = 0.0;

    void update(const EngineEvent::Trade& trade);

private:
    void regress();
    void open_bucket_with(double volume, TradeSide side);
};

}  // namespace brackwater
