#pragma once
// Shannon entropy of the last 200 trades' symbols (size class and side): low entropy means
// one kind of trade dominates the tape.

#include "core/ingestion/events.hpp"
#include "core/primitives/averages.hpp"
#include "core/primitives/ring_buffer.hpp"

#include <array>
#include <cstdint>

namespace brackwater {

// ln 6: the entropy of six equally likely symbols.
inline constexpr double kMaxSymbolEntropy = 1.791759469228055;

// 0, 1, 2: large (>= 0.05), medium, small (<= 0.005) buys; a sell adds 3.
std::uint8_t trade_symbol(double size, TradeSide side);

struct EntropyProcessor {
    static constexpr std::size_t kWindow = 200;

    RingBuffer<std::uint8_t> symbols{kWindow};
    std::array<std::uint32_t, 6> symbol_counts{};
    std::uint32_t symbol_total = 0;

    double entropy_raw = kMaxSymbolEntropy;  // nats
    double entropy_normalized = 1.0;
    double entropy_roc = 0.0;

    Ema roc_average{2.0 / 21.0};
    double prev_normalized = 0.0;

    EntropyProcessor();
    void update(const EngineEvent::Trade& trade);

private:
    // p ln p for each count once the window is full (p = count / 200), so the steady state
    // takes no logarithm.
    std::array<double, kWindow + 1> full_window_terms_{};
};

}  // namespace brackwater
