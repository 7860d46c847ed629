/*
 * Measures how evenly recent trades spread over six symbols of size class and side.
 * EntropyProcessor::update maps a trade with trade_symbol, swaps it for the oldest one in the
 * counts, and sums p ln p over them. The counts must mirror the ring buffer, since the sum reads
 * only the counts.
 */
#include "core/processors/entropy.hpp"

#include <cmath>

namespace brackwater {

std::uint8_t trade_symbol(double size, TradeSide side) {
    std::uint8_t symbol = 1;
    if (size >= 0.05) {
        symbol = 0;
    } else if (size <= 0.005) {
        symbol = 2;
    }
    return side == TradeSide::Sell ? symbol + 3 : symbol;
}

namespace {

double p_ln_p(std::uint32_t count, std::uint32_t total) {
    const double p = static_cast<double>(count) / static_cast<double>(total);
    return p * std::log(p);
}

}  // namespace

EntropyProcessor::EntropyProcessor() {
    // Entry 0 stays unused, because update skips symbols with a zero count, for which ln 0 would
    // not be finite.
    for (std::uint32_t count = 1; count <= kWindow; ++count) {
        full_window_terms_[count] = p_ln_p(count, kWindow);
    }
}

void EntropyProcessor::update(const EngineEvent::Trade& trade) {
    const std::uint8_t symbol = trade_symbol(trade.sz, trade.side);
    // The oldest symbol must give up its count before the push replaces it.
    if (symbols.is_full()) {
        auto& count = symbol_counts[symbols.oldest()];
        if (count > 0) {
            --count;
        }
        if (symbol_total > 0) {
            --symbol_total;
        }
    }
    symbols.push(symbol);
    ++symbol_counts[symbol];
    ++symbol_total;

    if (symbol_total >= 2) {
        const bool full = symbol_total == kWindow;
        double sum = 0.0;
        for (const std::uint32_t count : symbol_counts) {
            if (count > 0) {
                sum += full ? full_window_terms_[count] : p_ln_p(count, symbol_total);
            }
        }
        // Two symbols with 100 trades each give ln 2, about 0.693, or 0.387 once normalized.
        entropy_raw = -sum;
    } else {
        entropy_raw = kMaxSymbolEntropy;
    }
    entropy_normalized = entropy_raw / kMaxSymbolEntropy;
    entropy_roc = roc_average.update(entropy_normalized - prev_normalized);
    prev_normalized = entropy_normalized;
}

}  // namespace brackwater
