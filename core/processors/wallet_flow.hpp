#pragma once
// Wallet flow: classifies taker addresses into smart, retail and high-frequency traders and
// follows the decayed buy and sell notionals of the first two.

#include "core/ingestion/events.hpp"
#include "core/primitives/averages.hpp"
#include "core/processors/address_table.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brackwater {

// Notionals in quote currency (price x size).
struct WfiConfig {
    double smart_notional = 50'000.0;
    double retail_notional = 5'000.0;
    double whale_notional = 50'000.0;
    double whale_active_threshold = 0.1;
};

struct WfiOutput {
    double wfi_smart_flow = 0.0;
    double wfi_retail_flow = 0.0;
    double smart_retail_divergence = 0.0;
    double wfi_whale_rate = 0.0;
};

struct WfiChanges {
    bool smart_flipped = false;
    bool divergence_toggled = false;
    bool whale_toggled = false;
    friend bool operator==(const WfiChanges&, const WfiChanges&) = default;
};

// Imbalance of buy and sell notionals in [-1, 1], damped towards 0 below 500 in total.
double scaled_imbalance(double buy, double sell);

class WfiProcessor {
public:
    // Above this many addresses the retail and unclassified ones least recently seen are
    // pruned down to kPruneTarget. Smart and high-frequency ones stay, so the map may stay
    // above the bound; the prune then runs only while it has a candidate to remove.
    static constexpr std::size_t kMaxAddresses = 50'000;
    static constexpr std::size_t kPruneTarget = 47'500;

    explicit WfiProcessor(const WfiConfig& config);

    WfiChanges update(const EngineEvent::Trade& trade);

    const AddressTable& addresses() const { return addresses_; }
    // Retail and unclassified addresses held: those the prune may remove.
    std::size_t prune_candidates() const { return candidates_; }
    // Addresses the prune has looked at since the start; it finds candidates oldest first
    // without looking through the map.
    std::uint64_t prune_examined() const { return prune_examined_; }

    WfiOutput output;

private:
    // A candidate as it was when its address last traded; stale once the address trades
    // again, changes class or leaves.
    struct Sighting {
        std::uint64_t last_seen;
        Address address;
    };

    AddressClass classify(const Address& taker, double notional, std::uint64_t time);
    bool is_current(const Sighting& sighting) const;
    void prune();
    void compact_sightings();

    AddressTable addresses_;
    // Sightings of candidates in the order they traded (oldest from `sightings_head_`): the
    // prune takes the least recently seen from the front.
    std::vector<Sighting> sightings_;
    std::size_t sightings_head_ = 0;
    std::size_t candidates_ = 0;
    std::uint64_t trade_index_ = 0;
    std::uint64_t prune_examined_ = 0;
    double smart_buy_ = 0.0;
    double smart_sell_ = 0.0;
    double retail_buy_ = 0.0;
    double retail_sell_ = 0.0;
    std::uint64_t last_decay_time_ = 0;  // 0: none
    double smoothed_smart_ = 0.0;
    double smoothed_retail_ = 0.0;
    std::uint64_t last_smoothing_time_ = 0;  // 0: none
    WfiConfig config_;
    Ema whale_share_;
    std::int8_t smart_sign_ = 0;
    bool divergence_flag_ = false;
    bool whale_active_ = false;
};

}  // namespace brackwater
