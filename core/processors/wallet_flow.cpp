/*
 * Sorts takers into classes by how often and how large they trade, then compares the buying and
 * selling of the smart and retail classes. For each trade, update classifies the taker, fades the
 * old flows, adds the new notional and smooths the resulting imbalances. The address table is kept
 * near a bound by dropping the least recently seen retail and unclassified takers. sightings_
 * lists those in order of trade, and candidates_ must equal the number of its entries that are
 * still current.
 */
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
    // 0.693 is about ln 2, so the factor is 0.5 after one half-life and 0.25 after two.
    return std::exp(-0.693 * static_cast<double>(elapsed_us) / half_life_us);
}

constexpr double kHighFrequencyActivity = 1'000.0;
constexpr double kFlowHalfLifeUs = 30'000'000.0;
constexpr double kSmoothingHalfLifeUs = 45'000'000.0;
constexpr double kDivergenceThreshold = 0.3;

// Stale sightings allowed beyond twice the candidates before they are swept out.
constexpr std::size_t kSightingSlack = 4'096;

bool is_candidate(AddressClass address_class) {
    return address_class == AddressClass::Retail || address_class == AddressClass::Unclassified;
}

}  // namespace

// Runs from -1 for pure selling to 1 for pure buying, damped while the total is below 500. Buying
// 300 against selling 100 gives 0.8 * 0.5 = 0.4, while 600 against 200 gives the full 0.5.
double scaled_imbalance(double buy, double sell) {
    const double total = buy + sell;
    if (total < 1e-10) return 0.0;
    return std::min(total / 500.0, 1.0) * (2.0 * buy / total - 1.0);
}

WfiProcessor::WfiProcessor(const WfiConfig& config)
    : addresses_(kMaxAddresses + 1), config_(config), whale_share_(2.0 / 31.0) {
    // Enough that the sightings never reallocate: candidates never exceed the bound by more
    // than the one address a trade adds. Written once here, so that filling them while
    // trading takes no new memory.
    sightings_.resize(2 * (kMaxAddresses + 1) + kSightingSlack + 1);
    sightings_.clear();
}

AddressClass WfiProcessor::classify(const Address& taker, double notional, std::uint64_t time) {
    ++trade_index_;
    const std::size_t held = addresses_.size();
    AddressStats& stats = addresses_.find_or_insert(taker);
    // An unchanged size shows that the address was already held. A new entry has not been counted
    // in candidates_, so it must not be subtracted below.
    const bool was_candidate = addresses_.size() == held && is_candidate(stats.address_class);
    stats.trade_count += 1;
    stats.notional_sum += notional;
    // A trade count that fades with time: an activity of 10 becomes 6 on a trade one half-life
    // later.
    stats.activity = stats.activity * decay(saturating_elapsed(time, stats.last_time),
                                            static_cast<double>(stats.half_life_us)) +
                     1.0;
    stats.last_time = time;

    const double average = stats.notional_sum / static_cast<double>(stats.trade_count);
    // Activity is tested first, so a very frequent taker is HighFrequency whatever its average
    // size.
    if (stats.activity > kHighFrequencyActivity) {
        stats.address_class = AddressClass::HighFrequency;
    } else if (average > config_.smart_notional) {
        stats.address_class = AddressClass::Smart;
    } else if (average < config_.retail_notional) {
        stats.address_class = AddressClass::Retail;
    } else {
        stats.address_class = AddressClass::Unclassified;
    }
    // Set before the sighting is added, as compact_sightings would otherwise drop the new entry as
    // stale.
    stats.last_seen = trade_index_;
    // Copied because prune() can erase this very address when there are few candidates.
    const AddressClass address_class = stats.address_class;

    if (was_candidate) --candidates_;
    if (is_candidate(address_class)) {
        ++candidates_;
        sightings_.push_back({trade_index_, taker});
        // With 10,000 candidates the list may reach 24,096 entries, and the next one triggers the
        // sweep.
        if (sightings_.size() > 2 * candidates_ + kSightingSlack) compact_sightings();
    }
    if (addresses_.size() > kMaxAddresses && candidates_ > 0) prune();
    return address_class;
}

// Each address trades at its own trade index, so the sighting that still carries an address's
// last_seen is its one current sighting, and no two candidates tie.
bool WfiProcessor::is_current(const Sighting& sighting) const {
    const AddressStats* stats = addresses_.find(sighting.address);
    return stats != nullptr && stats->last_seen == sighting.last_seen;
}

void WfiProcessor::prune() {
    // The excess least recently seen candidates, or every candidate when there are fewer.
    std::size_t excess = addresses_.size() - kPruneTarget;
    while (excess > 0 && candidates_ > 0) {
        // No bounds check is needed: while candidates_ is above 0, a current sighting lies ahead
        // of the head. Stale ones belong to addresses that traded again later or are gone.
        const Sighting sighting = sightings_[sightings_head_++];
        ++prune_examined_;
        if (!is_current(sighting)) continue;
        addresses_.erase(sighting.address);
        --candidates_;
        --excess;
    }
    if (candidates_ == 0) {
        sightings_.clear();
        sightings_head_ = 0;
    }
}

void WfiProcessor::compact_sightings() {
    std::size_t kept = 0;
    for (std::size_t i = sightings_head_; i < sightings_.size(); ++i) {
        // Entries move forward in place and keep their order, which prune() relies on to find the
        // oldest first.
        if (is_current(sightings_[i])) sightings_[kept++] = sightings_[i];
    }
    sightings_.resize(kept);
    sightings_head_ = 0;
}

WfiChanges WfiProcessor::update(const EngineEvent::Trade& trade) {
    const double notional = trade.sz * trade.px;
    // A trade without a taker reaches neither flow but still counts in the whale share.
    const AddressClass address_class =
        trade.taker ? classify(*trade.taker, notional, trade.ts_us) : AddressClass::Unclassified;

    if (last_decay_time_ != 0) {
        // Fading comes before the addition, so the new trade enters at full weight. Both sides
        // shrink alike, which keeps their ratio but lowers the total that scaled_imbalance damps
        // by.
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
        // The weight is about 0.5 after 45 seconds and 0 for a trade with the same time stamp,
        // whose effect shows only when a later trade arrives.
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

    // The flip is judged on the raw imbalance, so it can come before the smoothed flow changes
    // sign. Falling to 0 counts as a flip, leaving 0 does not.
    const std::int8_t sign = sign_of(raw_smart);
    changes.smart_flipped = smart_sign_ != 0 && sign != smart_sign_;
    smart_sign_ = sign;
    return changes;
}

}  // namespace brackwater
