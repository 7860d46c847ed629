/*
 * Hands out nonces with a lock-free retry loop over the last one issued.
 */
#include "platform/exchange/nonce_source.hpp"

#include <algorithm>
#include <chrono>

namespace platform::exchange {

std::uint64_t NonceSource::next(std::uint64_t now_ms) {
    std::uint64_t last = last_.load(std::memory_order_relaxed);
    std::uint64_t candidate = 0;
    do {
        candidate = std::max(now_ms, last + 1);
    } while (!last_.compare_exchange_weak(last, candidate, std::memory_order_relaxed));
    return candidate;
}

std::uint64_t NonceSource::next() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return next(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}

}  // namespace platform::exchange
