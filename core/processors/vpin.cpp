/*
 * Cuts traded volume into buckets and averages how one-sided the last 50 were. update adds the
 * trade and calls complete_bucket until less than one bucket is left open, and each completion
 * refreshes the output, its percentile and, at intervals, the bucket size. Change flags are only
 * ever raised during a trade, so one that completes several buckets reports what happened in any
 * of them.
 */
#include "core/processors/vpin.hpp"

#include <algorithm>
#include <cmath>

namespace brackwater {
namespace {

std::int8_t sign_of(double value) {
    if (value > 0.0) return 1;
    if (value < 0.0) return -1;
    return 0;
}

constexpr std::size_t kHeldBuckets = 50;
constexpr std::size_t kPercentileBins = 200;
constexpr std::uint32_t kBucketsPerResize = 100;
constexpr double kUsPerMinute = 60'000'000.0;

}  // namespace

VpinProcessor::VpinProcessor(const VpinConfig& config)
    : bucket_imbalances_(kHeldBuckets),
      percentile_(config.window_secs, kPercentileBins, kMaxWindowBuckets),
      volume_rate_(2.0 / 21.0),
      bucket_size_(config.bucket_size),
      min_bucket_size_(0.1 * config.bucket_size),
      max_bucket_size_(10.0 * config.bucket_size),
      percentile_threshold_(config.percentile_threshold) {}

VpinChanges VpinProcessor::update(const EngineEvent::Trade& trade) {
    VpinChanges changes;
    const bool buy = trade.side == TradeSide::Buy;
    (buy ? buy_ : sell_) += trade.sz;
    total_ += trade.sz;

    // Trades with the same time stamp are left out of the rate, as the elapsed time would be a
    // zero divisor. A trade of 0.5 coming 15 seconds after the last gives 2 per minute.
    if (last_trade_time_ != 0 && trade.ts_us > last_trade_time_) {
        const double minutes = static_cast<double>(trade.ts_us - last_trade_time_) / kUsPerMinute;
        volume_rate_.update(trade.sz / minutes);
    }
    last_trade_time_ = trade.ts_us;

    if (total_ < bucket_size_) return changes;

    std::uint64_t passes = 0;
    do {
        complete_bucket(trade, changes);
        ++passes;
    } while (total_ >= bucket_size_ && passes < kMaxBucketsPerTrade);

    // complete_bucket left the other side at 0, so only this trade's side needs the remainder.
    if (total_ >= bucket_size_) {
        // Capped: keep only the part of the overflow below one bucket.
        total_ = std::fmod(total_, bucket_size_);
        (buy ? buy_ : sell_) = total_;
    }

    changes.bucket_completed = true;
    return changes;
}

void VpinProcessor::complete_bucket(const EngineEvent::Trade& trade, VpinChanges& changes) {
    const double denominator = buy_ + sell_ + 1e-10;
    bucket_imbalances_.push({std::abs(buy_ - sell_) / denominator, (buy_ - sell_) / denominator});
    ++bucket_count_;

    const std::size_t held = bucket_imbalances_.len();
    double absolute_sum = 0.0;
    double signed_sum = 0.0;
    for (std::size_t k = held; k-- > 0;) {  // oldest first
        absolute_sum += bucket_imbalances_.back(k).first;
        signed_sum += bucket_imbalances_.back(k).second;
    }
    output.vpin_rolling = absolute_sum / static_cast<double>(held);
    output.vpin_directional = signed_sum / static_cast<double>(held);
    // back(5) is the bucket five before the newest, which exists only once six are held.
    output.vpin_change = held >= 6 ? output.vpin_rolling - bucket_imbalances_.back(5).first : 0.0;

    percentile_.insert(trade.ts_us, output.vpin_rolling);
    const double previous_percentile = output.vpin_percentile;
    output.vpin_percentile = percentile_.rank(output.vpin_rolling);

    // The open volume was below one bucket before this trade, so the overflow belongs to its side
    // alone. A total of 0.23 with buckets of 0.1 leaves 0.13, then 0.03. This must come before the
    // resize, which changes the size it is measured against.
    const double overflow = total_ - bucket_size_;
    buy_ = 0.0;
    sell_ = 0.0;
    total_ = 0.0;
    if (overflow > 1e-15) {
        (trade.side == TradeSide::Buy ? buy_ : sell_) = overflow;
        total_ = overflow;
    }

    if (++buckets_since_resize_ >= kBucketsPerResize) {
        // With a configured size of 0.1, a rate of 2 per minute gives 0.4, and the limits are 0.01
        // and 1.
        bucket_size_ = std::clamp(0.2 * volume_rate_.value, min_bucket_size_, max_bucket_size_);
        buckets_since_resize_ = 0;
    }

    const std::int8_t sign = sign_of(output.vpin_directional);
    // Going from positive to 0 counts as a flip, but leaving 0 does not.
    if (directional_sign_ != 0 && sign != directional_sign_) changes.direction_flipped = true;
    directional_sign_ = sign;

    const bool was_above = previous_percentile >= percentile_threshold_;
    const bool is_above = output.vpin_percentile >= percentile_threshold_;
    if (was_above != is_above) changes.threshold_crossed = true;
}

}  // namespace brackwater
