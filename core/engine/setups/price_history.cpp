/*
 * Stores prices in a vector that grows until full and then wraps, with start_ marking the oldest
 * price.
 */
#include "core/engine/setups/price_history.hpp"

namespace brackwater {

PriceHistory::PriceHistory(std::uint64_t capacity) : capacity_(static_cast<std::size_t>(capacity)) {
    prices_.reserve(capacity_ + 1);
}

void PriceHistory::push(double price) {
    // With no slots, the modulo below would divide by zero.
    if (capacity_ == 0) return;
    if (prices_.size() < capacity_) {
        prices_.push_back(price);
        ++size_;
        return;
    }
    prices_[start_] = price;
    start_ = (start_ + 1) % capacity_;
}

double PriceHistory::at(std::size_t index_from_oldest) const {
    return prices_[(start_ + index_from_oldest) % capacity_];
}

}  // namespace brackwater
