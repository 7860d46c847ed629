#pragma once
// Open-addressing map from a 20-byte address to its trading statistics. Slots are allocated
// once (and again only if the table must grow), so looking up or adding an address never
// touches the heap in steady state.

#include "core/ingestion/events.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brackwater {

enum class AddressClass : std::uint8_t { Smart, Retail, HighFrequency, Unclassified };

// Laid out so that a table slot (address, flag and statistics) fills one cache line.
struct AddressStats {
    static constexpr std::uint64_t half_life_us = 86'400'000'000;  // of `activity`

    double notional_sum = 0.0;
    double activity = 0.0;  // trade count decaying with a 24-hour half-life
    std::uint64_t last_time = 0;
    std::uint64_t last_seen = 0;  // the processor's trade index at the address's last trade
    std::uint32_t trade_count = 0;
    AddressClass address_class = AddressClass::Unclassified;
};

class AddressTable {
public:
    // `expected` addresses fit without growing (kept at most three quarters full).
    explicit AddressTable(std::size_t expected);

    // The entry of `address`, added with zeroed statistics when absent.
    AddressStats& find_or_insert(const Address& address);
    const AddressStats* find(const Address& address) const;
    void erase(const Address& address);

    std::size_t size() const { return size_; }

    template <typename Visit>
    void for_each(Visit&& visit) const {
        for (const Slot& slot : slots_) {
            if (slot.used) visit(slot.key, slot.stats);
        }
    }

private:
    struct alignas(64) Slot {
        Address key{};
        bool used = false;
        AddressStats stats;
    };
    static_assert(sizeof(Slot) == 64);

    std::size_t home(const Address& address) const;
    std::size_t locate(const Address& address) const;  // its slot, or the empty slot it would take
    void grow();

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
    unsigned shift_ = 0;
};

}  // namespace brackwater
