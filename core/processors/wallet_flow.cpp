#include "core/processors/wallet_flow.hpp"

#include "core/primitives/saturating.hpp"

#include <algorithm>
#include <cmath>

namespace brackwater {
namespace {

std::int8_t sign_of(double value) {
    if (value > 0.0) return 1;
    if (value < 0.0) return -1;
    return 0;
}

// Fills of one taker order share a time stamp; exp(0) is exactly 1, so they skip the call.
double decay(std::uint64_t elapsed_us, double half_life_us) {
    if (elapsed_us == 0) return 1.0;
    return std::exp(-0.693 * static_cast<double>(elapsed_us) / half_life_us);
}

constexpr double kHighFrequencyActivity = 1'000.0;
constexpr double kFlowHalfLifeUs = 30'000'000.0;
constexpr double kSmoothingHalfLifeUs = 45'000'000.0;
constexpr double kDivergenceThreshold = 0.3;

}  // namespace

double scaled_imbalance(double buy, double sell) {
    const double total = buy + sell;
    if (total < 1e-10) return 0.0;
    return std::min(total / 500.0, 1.0) * (2.0 * buy / total - 1.0);
}

WfiProcessor::WfiProcessor(const WfiConfig& config)
    : addresses_(kMaxAddresses + 1), config_(config), whale_share_(2.0 / 31.0) {
    prune_scratch_.reserve(kMaxAddresses + 1);
}

AddressClass WfiProcessor::classify(const Address& taker, double notional, std::uint64_t time) {
    ++trade_index_;
    AddressStats& stats = addresses_.find_or_insert(taker);
    stats.trade_count += 1;
    stats.notional_sum += notional;
    stats.activity = stats.activity * decay(saturating_elapsed(time, stats.last_time),
                                            static_cast<double>(stats.half_life_us)) +
                     1.0;
    stats.last_time = time;

    const double average = stats.notional_sum / static_cast<double>(stats.trade_count);
    if (stats.activity > kHighFrequencyActivity) {
        stats.address_class = AddressClass::HighFrequency;
    } else if (average > config_.smart_notional) {
        stats.address_class = AddressClass::Smart;
    } else if (average < config_.retail_notional) {
        stats.address_class = AddressClass::Retail;
    } else {
        stats.address_class = AddressClass::Unclassified;
    }
    stats.last_seen = trade_index_;
    const AddressClass address_class = stats.address_class;

    if (addresses_.size() > kMaxAddresses) prune();
    return address_class;
}

void WfiProcessor::prune() {
    prune_scratch_.clear();
    addresses_.for_each([this](const Address& address, const AddressStats& stats) {
        if (stats.address_class == AddressClass::Retail ||
            stats.address_class == AddressClass::Unclassified) {
            prune_scratch_.emplace_back(stats.last_seen, address);
        }
    });
    const std::size_t excess = addresses_.size() - kPruneTarget;
    if (excess < prune_scratch_.size()) {
        // Least recently seen first; the smaller address breaks a tie, as its text would.
        std::nth_element(prune_scratch_.begin(),
                         prune_scratch_.begin() + static_cast<std::ptrdiff_t>(excess),
                         prune_scratch_.end());
        prune_scratch_.resize(excess);
    }
    for (const auto& [last_seen, address] : prune_scratch_) addresses_.erase(address);
    prune_scratch_.clear();
}

WfiChanges WfiProcessor::update(const EngineEvent::Trade& trade) {
    const double notional = trade.sz * trade.px;
    const AddressClass address_class =
        trade.taker ? classify(*trade.taker, notional, trade.ts_us) : AddressClass::Unclassified;

    if (last_decay_time_ != 0) {
        const double factor =
            decay(saturating_elapsed(trade.ts_us, last_decay_time_), kFlowHalfLifeUs);
        smart_buy_ *= factor;
        smart_sell_ *= factor;
        retail_buy_ *= factor;
        retail_sell_ *= factor;
    }
    last_decay_time_ = trade.ts_us;

    const bool buy = trade.side == TradeSide::Buy;
    if (address_class == AddressClass::Smart) {
        (buy ? smart_buy_ : smart_sell_) += notional;
    } else if (address_class == AddressClass::Retail) {
        (buy ? retail_buy_ : retail_sell_) += notional;
    }

    whale_share_.update(notional > config_.whale_notional ? 1.0 : 0.0);

    const double raw_smart = scaled_imbalance(smart_buy_, smart_sell_);
    const double raw_retail = scaled_imbalance(retail_buy_, retail_sell_);
    if (last_smoothing_time_ != 0) {
        const double weight = 1.0 - decay(saturating_elapsed(trade.ts_us, last_smoothing_time_),
                                          kSmoothingHalfLifeUs);
        smoothed_smart_ = smoothed_smart_ + weight * (raw_smart - smoothed_smart_);
        smoothed_retail_ = smoothed_retail_ + weight * (raw_retail - smoothed_retail_);
    } else {
        smoothed_smart_ = raw_smart;
        smoothed_retail_ = raw_retail;
    }
    last_smoothing_time_ = trade.ts_us;

    output.wfi_smart_flow = smoothed_smart_;
    output.wfi_retail_flow = smoothed_retail_;
    output.smart_retail_divergence = smoothed_smart_ - smoothed_retail_;
    output.wfi_whale_rate = std::abs(whale_share_.value) < 1e-6 ? 0.0 : whale_share_.value;

    WfiChanges changes;
    const bool whale_active = output.wfi_whale_rate > config_.whale_active_threshold;
    changes.whale_toggled = whale_active != whale_active_;
    whale_active_ = whale_active;

    const bool diverging = std::abs(output.smart_retail_divergence) > kDivergenceThreshold;
    changes.divergence_toggled = diverging != divergence_flag_;
    divergence_flag_ = diverging;

    const std::int8_t sign = sign_of(raw_smart);
    changes.smart_flipped = smart_sign_ != 0 && sign != smart_sign_;
    smart_sign_ = sign;
    return changes;
}

}  // namespace brackwater
