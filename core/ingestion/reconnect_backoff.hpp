#pragma once
// The pause before a feed reconnects: 1 s, doubled after each pause up to 30 s.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace brackwater::ingestion {

class ReconnectBackoff {
public:
    std::uint64_t ms() const { return ms_; }
    std::chrono::milliseconds pause() const { return std::chrono::milliseconds(ms_); }
    void grow() { ms_ = std::min(ms_ * 2, kMaxMs); }
    void reset() { ms_ = kFirstMs; }

private:
    static constexpr std::uint64_t kFirstMs = 1'000;
    static constexpr std::uint64_t kMaxMs = 30'000;
    std::uint64_t ms_ = kFirstMs;
};

}  // namespace brackwater::ingestion
