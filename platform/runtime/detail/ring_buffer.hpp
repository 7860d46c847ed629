/*
 * Keeps a queue in raw storage where only the occupied slots hold constructed objects. A head
 * position and a count describe the occupied run, which may wrap past the end of the block;
 * pushing builds a value behind the run and popping destroys the one at its head. Nothing here
 * locks or checks for room, so callers test the state first and serialise access themselves.
 */
#pragma once
// A first-in first-out queue in one contiguous block: pushing and popping never allocate once
// the block is big enough. A growable buffer doubles its block when full.

#include <cstddef>
#include <memory>
#include <utility>

namespace platform::runtime::detail {

template <typename T>
class RingBuffer {
public:
    explicit RingBuffer(std::size_t capacity) : capacity_(capacity) {
        // With capacity 0 there is no block, and the buffer is both empty and full, so a push
        // needs grow() first.
        slots_ = capacity_ > 0 ? allocator().allocate(capacity_) : nullptr;
    }

    RingBuffer(RingBuffer&& other) noexcept
        : slots_(std::exchange(other.slots_, nullptr)),
          capacity_(std::exchange(other.capacity_, 0)),
          head_(std::exchange(other.head_, 0)),
          size_(std::exchange(other.size_, 0)) {}

    RingBuffer& operator=(RingBuffer&& other) noexcept {
        if (this != &other) {
            // Destroys the values held here and frees their block before taking over the other
            // one; the source is left with capacity 0.
            release();
            slots_ = std::exchange(other.slots_, nullptr);
            capacity_ = std::exchange(other.capacity_, 0);
            head_ = std::exchange(other.head_, 0);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    ~RingBuffer() { release(); }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == capacity_; }

    // Precondition: !full(), or grow() first.
    void push(T value) {
        std::construct_at(slots_ + index(size_), std::move(value));
        ++size_;
    }

    // Precondition: !empty().
    T pop() {
        T* slot = slots_ + head_;
        // The value is moved out before its slot is destroyed, which leaves raw storage for a
        // later push.
        T value = std::move(*slot);
        std::destroy_at(slot);
        head_ = (head_ + 1) % capacity_;
        --size_;
        return value;
    }

    // Doubles the block (at least one slot), keeping the order.
    void grow() {
        // A buffer without a block starts at 16 slots, then goes to 32, 64 and so on.
        std::size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
        T* slots = allocator().allocate(capacity);
        for (std::size_t i = 0; i < size_; ++i) {
            // Reading through index() unwraps the run: the oldest value lands in slot 0, which is
            // why head_ restarts at 0.
            T* from = slots_ + index(i);
            std::construct_at(slots + i, std::move(*from));
            std::destroy_at(from);
        }
        if (slots_ != nullptr) {
            allocator().deallocate(slots_, capacity_);
        }
        slots_ = slots;
        capacity_ = capacity;
        head_ = 0;
    }

private:
    static std::allocator<T> allocator() { return {}; }

    // With capacity 4 and head 3, offset 2 gives (3 + 2) % 4 = slot 1.
    std::size_t index(std::size_t offset) const { return (head_ + offset) % capacity_; }

    void release() {
        while (size_ > 0) {
            std::destroy_at(slots_ + head_);
            head_ = (head_ + 1) % capacity_;
            --size_;
        }
        if (slots_ != nullptr) {
            allocator().deallocate(slots_, capacity_);
            slots_ = nullptr;
        }
    }

    T* slots_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace platform::runtime::detail
