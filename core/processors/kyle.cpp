/*
 * Estimates price impact as the slope of returns on signed volume over equal-volume buckets.
 * KyleProcessor::update fills the open bucket and, when it is full, stores its net volume and
 * return, calls regress and carries the excess on through open_bucket_with. A trade that leaves
 * the bucket unfilled changes no regression result.
 */
#include "core/processors/kyle.hpp"

#include <algorithm>
#include <cmath>

namespace brackwater {

void KyleProcessor::update(const EngineEvent::Trade& trade) {
    if (start_price == 0.0) {
        start_price = trade.px;
    }
    if (trade.side == TradeSide::Buy) {
        buy_volume += trade.sz;
    } else {
        sell_volume += trade.sz;
    }
    total_volume += trade.sz;
    if (total_volume < bucket_size) {
        return;
    }

    std::uint64_t completed = 0;
    while (true) {
        const double ret =
            start_price > 0.0 ? (trade.px - start_price) / start_price * 10'000.0 : 0.0;
        buckets.push({buy_volume - sell_volume, ret});
        regress();
        ++completed;

        // With a bucket_size of 10, 8 already held and a trade of 25, the overflow runs 23, 13, 3
        // and three buckets close, unless the cap is reached first.
        double overflow = total_volume - bucket_size;
        // Further buckets closed by the same trade therefore have a return of 0.
        start_price = trade.px;
        if (overflow >= bucket_size && completed >= kMaxBucketsPerTrade) {
            // Drops the remaining whole buckets and keeps the remainder, which is below
            // bucket_size and so ends the loop.
            overflow = std::fmod(overflow, bucket_size);
        }
        open_bucket_with(overflow, trade.side);
        if (!(overflow >= bucket_size)) {  // a NaN size must end the loop too
            break;
        }
    }
}

void KyleProcessor::open_bucket_with(double volume, TradeSide side) {
    buy_volume = 0.0;
    sell_volume = 0.0;
    total_volume = 0.0;
    if (volume > 1e-15) {
        (side == TradeSide::Buy ? buy_volume : sell_volume) = volume;
        total_volume = volume;
    }
}

void KyleProcessor::regress() {
    const std::size_t n = buckets.len();
    if (n < kMinBuckets) {
        return;
    }
    // Oldest first.
    double sum_x = 0.0;
    double sum_y = 0.0;
    buckets.for_each_oldest_first([&](const std::pair<double, double>& b) {
        sum_x += b.first;
        sum_y += b.second;
    });
    const double mean_x = sum_x / static_cast<double>(n);
    const double mean_y = sum_y / static_cast<double>(n);
    double sxx = 0.0;
    double syy = 0.0;
    double sxy = 0.0;
    buckets.for_each_oldest_first([&](const std::pair<double, double>& b) {
        const double dx = b.first - mean_x;
        const double dy = b.second - mean_y;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    });
    // Without spread in signed volume the slope is undefined, so the previous results stay; the
    // negation also catches NaN.
    if (!(sxx > 1e-15)) {
        return;
    }
    kyle_lambda = sxy / sxx;
    kyle_lambda_zscore = lambda_stats.update(kyle_lambda);
    // Rounding could lift the ratio slightly above 1, hence the cap.
    kyle_r_squared = sxx * syy > 1e-15 ? std::min(sxy * sxy / (sxx * syy), 1.0) : 0.0;
}

}  // namespace brackwater
