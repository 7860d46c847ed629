#pragma once
// Fixed-capacity ring of the evaluator's prices, one per evaluation; reads by position
// from the newest without walking the ring.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brackwater {

class PriceHistory {
public:
    explicit PriceHistory(std::uint64_t capacity);

    // Appends, dropping the oldest price once `capacity` are held.
    void push(double price);

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    double oldest() const { return at(0); }
    // 1 is the newest price, 2 the one before, and so on; requires back <= size().
    double nth_newest(std::size_t back) const { return at(size_ - back); }

private:
    double at(std::size_t index_from_oldest) const;

    std::vector<double> prices_;
    std::size_t capacity_;
    std::size_t start_ = 0;
    std::size_t size_ = 0;
};

}  // namespace brackwater
