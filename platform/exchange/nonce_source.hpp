#pragma once
// Action nonces: calendar milliseconds, but strictly increasing per signer. The exchange
// rejects a nonce it has already seen, so two actions signed within one millisecond
// must not share one.

#include <atomic>
#include <cstdint>

namespace platform::exchange {

class NonceSource {
public:
    // max(now_ms, last + 1); safe to call from any number of threads.
    std::uint64_t next(std::uint64_t now_ms);
    // The same with the system clock's milliseconds since the Unix epoch.
    std::uint64_t next();

private:
    std::atomic<std::uint64_t> last_{0};
};

}  // namespace platform::exchange
