#pragma once
// The last `capacity` values, in fixed memory. A push into a full ring overwrites the oldest.

#include <cassert>
#include <cstddef>
#include <vector>

namespace brackwater {

template <typename T>
class RingBuffer {
public:
    // `capacity` is at least 1.
    explicit RingBuffer(std::size_t capacity) : slots_(capacity, T{}), capacity_(capacity) {
        assert(capacity >= 1);
    }

    void push(const T& value) {
        slots_[head_] = value;
        if (++head_ == capacity_) {
            head_ = 0;
        }
        if (count_ < capacity_) {
            ++count_;
        }
    }

    // The value k steps older than the newest (k = 0 is the newest); k is below len().
    const T& back(std::size_t k) const {
        assert(k < count_);
        const std::size_t steps_back = k + 1;  // at most capacity
        return slots_[head_ >= steps_back ? head_ - steps_back : head_ + capacity_ - steps_back];
    }

    // The value the next push overwrites once the ring is full.
    const T& oldest() const { return back(count_ - 1); }

    std::size_t len() const { return count_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t head() const { return head_; }
    bool is_empty() const { return count_ == 0; }
    bool is_full() const { return count_ == capacity_; }

    // Visits the newest `n` values (n <= len()), newest first.
    template <typename Visit>
    void for_each_newest(std::size_t n, Visit&& visit) const {
        for (std::size_t k = 0; k < n; ++k) {
            visit(back(k));
        }
    }

    // Visits every value held, oldest first.
    template <typename Visit>
    void for_each_oldest_first(Visit&& visit) const {
        const std::size_t first = count_ == capacity_ ? head_ : 0;
        const std::size_t first_run = count_ == capacity_ ? capacity_ - head_ : count_;
        for (std::size_t i = 0; i < first_run; ++i) {
            visit(slots_[first + i]);
        }
        for (std::size_t i = 0; i < count_ - first_run; ++i) {
            visit(slots_[i]);
        }
    }

private:
    std::vector<T> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::size_t capacity_;
};

}  // namespace brackwater
