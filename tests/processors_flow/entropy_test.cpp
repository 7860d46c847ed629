/*
 * Checks how trades become one of six symbols and how the entropy of the recent symbols is
 * reported. One test calls trade_symbol directly; the others push trades through EntropyProcessor
 * and read its raw entropy, its value divided by ln 6, and the smoothed change of that value. The
 * results depend on trade order, since the change average and the window both carry over between
 * trades.
 */
#include "core/processors/entropy.hpp"

#include "tests/processors_flow/trade.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace brackwater {
namespace {

using test::kBuy;
using test::kSell;
using test::trade;

constexpr std::uint64_t kT0 = 1'700'000'000'000'000;

// Buys give 0 to 2 and sells 3 to 5, from large to small. The sizes bracket the class limits: one
// lies between 0.049 and 0.06, the other between 0.0049 and 0.0051.
TEST(Entropy, SymbolsBySizeClassAndSide) {
    struct Case {
        double size;
        TradeSide side;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {0.06, kBuy, 0},   {3.0, kBuy, 0},    {0.049, kBuy, 1},  {0.0051, kBuy, 1},
        {0.0049, kBuy, 2}, {0.0001, kBuy, 2}, {0.06, kSell, 3},  {0.02, kSell, 4},
        {0.001, kSell, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trade_symbol(c.size, c.side), c.expected) << c.size;
    }
}

// A single symbol would have entropy 0, yet the starting value ln 6 is expected to stay. The
// normalised value thus goes from 0 to 1, and that first change is taken unsmoothed.
TEST(Entropy, FirstTradeKeepsMaximumAndMeasuresChangeFromZero) {
    EntropyProcessor e;
    EXPECT_DOUBLE_EQ(e.entropy_raw, std::log(6.0));
    e.update(trade(kT0, 100.0, 0.1, kBuy));
    EXPECT_DOUBLE_EQ(e.entropy_raw, 1.791759469228055);
    EXPECT_DOUBLE_EQ(e.entropy_normalized, 1.0);
    EXPECT_DOUBLE_EQ(e.entropy_roc, 1.0);
}

TEST(Entropy, ShannonEntropyOfWindowCounts) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, TradeSide>> trades;
        // Symbols that never occur are left out, since 0 * log(0) would be NaN in the sum below.
        std::vector<double> counts;  // per symbol after the trades
    };
    const std::vector<Case> cases = {
        {"two equal symbols", {{0.1, kBuy}, {0.1, kSell}}, {1, 1}},
        {"all six once", {{0.1, kBuy}, {0.01, kBuy}, {0.001, kBuy}, {0.1, kSell}, {0.01, kSell}, {0.001, kSell}},
         {1, 1, 1, 1, 1, 1}},
        {"skewed", {{0.1, kBuy}, {0.1, kBuy}, {0.1, kBuy}, {0.001, kSell}}, {3, 1}},
    };
    for (const auto& c : cases) {
        EntropyProcessor e;
        double prev = 0.0;
        double roc = 0.0;
        bool roc_seen = false;
        for (std::size_t i = 0; i < c.trades.size(); ++i) {
            e.update(trade(kT0 + i, 100.0, c.trades[i].first, c.trades[i].second));
            // The roc average follows the change of the normalised value (alpha 2/21).
            const double change = e.entropy_normalized - prev;
            // For two equal symbols the changes are 1 and 0.387 - 1 = -0.613, so roc ends at 0.905
            // - 0.058 = 0.846.
            roc = roc_seen ? (1.0 - 2.0 / 21.0) * roc + 2.0 / 21.0 * change : change;
            roc_seen = true;
            prev = e.entropy_normalized;
        }
        double total = 0.0;
        for (const double n : c.counts) total += n;
        double h = 0.0;
        for (const double n : c.counts) h -= n / total * std::log(n / total);
        EXPECT_TRUE(test::close(e.entropy_raw, h)) << c.name;
        EXPECT_TRUE(test::close(e.entropy_normalized, h / std::log(6.0))) << c.name;
        EXPECT_TRUE(test::close(e.entropy_roc, roc)) << c.name;
    }
}

TEST(Entropy, WindowOfTwoHundredForgetsOlderSymbols) {
    EntropyProcessor e;
    e.update(trade(kT0, 100.0, 0.001, kSell));
    // All trades share one timestamp, so only the count of 200 can push the first sell out.
    for (int i = 0; i < 199; ++i) {
        e.update(trade(kT0, 100.0, 1.0, kBuy));
    }
    EXPECT_GT(e.entropy_raw, 0.0);  // the small sell is still in the window
    EXPECT_EQ(e.symbol_total, 200u);

    e.update(trade(kT0, 100.0, 1.0, kBuy));  // 200 identical symbols
    EXPECT_EQ(e.entropy_raw, 0.0);
    EXPECT_EQ(e.entropy_normalized, 0.0);
    EXPECT_EQ(e.symbol_total, 200u);
    EXPECT_EQ(e.symbol_counts[5], 0u);
    EXPECT_EQ(e.symbol_counts[0], 200u);
}

}  // namespace
}  // namespace brackwater
