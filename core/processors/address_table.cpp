/*
 * Maps addresses to their statistics in one flat array with linear probing. Lookup, insertion and
 * removal all start from locate, which walks from the key's home slot to the key or the first free
 * slot. That walk ends because insertion keeps at least a quarter of the slots free. The mask and
 * shift must match the power-of-two slot count.
 */
#include "core/processors/address_table.hpp"

#include <bit>
#include <cstring>
#include <utility>

namespace brackwater {
namespace {

std::size_t slot_count_for(std::size_t expected) {
    // Holds the expected entries within the three-quarters limit without growing: 6 gives 9,
    // rounded up to 16 slots.
    return std::bit_ceil(expected + expected / 3 + 1);
}

}  // namespace

AddressTable::AddressTable(std::size_t expected) : slots_(slot_count_for(expected)) {
    mask_ = slots_.size() - 1;
    shift_ = 64U - static_cast<unsigned>(std::countr_zero(slots_.size()));
}

std::size_t AddressTable::home(const Address& address) const {
    // Addresses are hash outputs already; Fibonacci hashing spreads any structure left.
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::memcpy(&head, address.data(), sizeof head);
    std::memcpy(&tail, address.data() + 12, sizeof tail);
    const std::uint64_t mixed = (head ^ (tail * 0xC2B2AE3D27D4EB4FULL)) * 0x9E3779B97F4A7C15ULL;
    // The top bits pick the slot; a one-slot table would need a shift by 64, which is undefined.
    return shift_ >= 64 ? 0 : static_cast<std::size_t>(mixed >> shift_);
}

std::size_t AddressTable::locate(const Address& address) const {
    std::size_t index = home(address);
    while (slots_[index].used && slots_[index].key != address) index = (index + 1) & mask_;
    return index;
}

// The returned reference holds until a later insertion grows the table or an erase moves entries.
AddressStats& AddressTable::find_or_insert(const Address& address) {
    std::size_t index = locate(address);
    if (slots_[index].used) return slots_[index].stats;
    if ((size_ + 1) * 4 > slots_.size() * 3) {
        grow();
        index = locate(address);
    }
    Slot& slot = slots_[index];
    slot.key = address;
    slot.used = true;
    slot.stats = AddressStats{};
    ++size_;
    return slot.stats;
}

const AddressStats* AddressTable::find(const Address& address) const {
    const std::size_t index = locate(address);
    return slots_[index].used ? &slots_[index].stats : nullptr;
}

void AddressTable::erase(const Address& address) {
    std::size_t hole = locate(address);
    if (!slots_[hole].used) return;
    slots_[hole].used = false;
    --size_;
    // Backward-shift deletion: pull later entries of the probe run into the hole, so lookups
    // never need tombstones.
    for (std::size_t next = (hole + 1) & mask_; slots_[next].used; next = (next + 1) & mask_) {
        const std::size_t wanted = home(slots_[next].key);
        // An entry stays if its home lies after the hole and no further than its own slot, counted
        // around the end. With the hole at 3 and the entry at 5, home 4 stays but home 2 moves, or
        // a lookup from 2 would stop at the empty 3.
        const bool stays = hole <= next ? (hole < wanted && wanted <= next)
                                        : (hole < wanted || wanted <= next);
        if (stays) continue;
        slots_[hole] = slots_[next];
        slots_[next].used = false;
        hole = next;
    }
}

void AddressTable::grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.size() * 2));
    mask_ = slots_.size() - 1;
    shift_ = 64U - static_cast<unsigned>(std::countr_zero(slots_.size()));
    for (const Slot& slot : old) {
        if (!slot.used) continue;
        Slot& target = slots_[locate(slot.key)];
        target = slot;
    }
}

}  // namespace brackwater
