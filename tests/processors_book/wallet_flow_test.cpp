#include "core/processors/wallet_flow.hpp"

#include "tests/processors_book/fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace brackwater {
namespace {

using testing::address;
using testing::kSecond;
using testing::Near;

constexpr std::uint64_t kStart = testing::kDayStart;

EngineEvent::Trade taker_trade(std::uint64_t t, TradeSide side, double notional,
                               std::optional<Address> taker) {
    return testing::trade(t, 100.0, notional / 100.0, side, taker);
}

TEST(ScaledImbalance, DampsFlowsBelowFiveHundredInNotional) {
    struct Row {
        double buy, sell, expected;
    };
    const std::vector<Row> rows{
        {250.0, 0.0, 0.5},
        {0.0, 0.0, 0.0},
        {5e-11, 0.0, 0.0},
        {1'000.0, 0.0, 1.0},
        {0.0, 600.0, -1.0},
        {300.0, 100.0, 0.8 * 0.5},
        {60'000.0, 180'000.0, -0.5},
    };
    for (const Row& row : rows) {
        EXPECT_THAT(scaled_imbalance(row.buy, row.sell), Near(row.expected))
            << row.buy << " / " << row.sell;
    }
}

TEST(WfiProcessor, AddressesAreClassedByAverageNotional) {
    struct Row {
        std::vector<double> notionals;  // one address's trades
        AddressClass expected;
    };
    const std::vector<Row> rows{
        {{60'000.0}, AddressClass::Smart},
        {{4'000.0}, AddressClass::Retail},
        {{20'000.0}, AddressClass::Unclassified},
        {{60'000.0, 30'000.0}, AddressClass::Unclassified},  // average 45,000
        {{1'000.0, 6'000.0}, AddressClass::Retail},         // average 3,500
        {{50'000.0}, AddressClass::Unclassified},           // not above the smart notional
        {{5'000.0}, AddressClass::Unclassified},            // not below the retail notional
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        WfiProcessor wfi{WfiConfig{}};
        std::uint64_t t = kStart;
        for (double notional : rows[r].notionals) {
            wfi.update(taker_trade(t += kSecond, TradeSide::Buy, notional, address(7)));
        }
        const AddressStats* stats = wfi.addresses().find(address(7));
        ASSERT_NE(stats, nullptr);
        EXPECT_EQ(stats->address_class, rows[r].expected) << "row " << r;
        EXPECT_EQ(stats->trade_count, rows[r].notionals.size());
    }
}

TEST(WfiProcessor, OnlySmartAndRetailTradesMoveTheirFlows) {
    WfiProcessor wfi{WfiConfig{}};
    // Unclassified (20,000) adds nothing to either flow.
    wfi.update(taker_trade(kStart, TradeSide::Buy, 20'000.0, address(1)));
    EXPECT_EQ(wfi.output.wfi_smart_flow, 0.0);
    EXPECT_EQ(wfi.output.wfi_retail_flow, 0.0);

    // A retail sell of 250 at the same time: raw retail flow -0.5, no time to smooth over.
    wfi.update(taker_trade(kStart, TradeSide::Sell, 250.0, address(2)));
    EXPECT_EQ(wfi.output.wfi_retail_flow, 0.0);

    // 45 s later about 0.35 of the retail sell is left (30 s half-life), and the smoothing
    // (45 s half-life) closes half the gap to the new raw flow.
    const std::uint64_t later = kStart + 45 * kSecond;
    wfi.update(taker_trade(later, TradeSide::Buy, 100.0, address(3)));
    const double kept = 250.0 * std::exp(-0.693 * 45.0 / 30.0);
    const double raw_retail = scaled_imbalance(100.0, kept);
    const double weight = 1.0 - std::exp(-0.693 * 45.0 / 45.0);
    EXPECT_THAT(wfi.output.wfi_retail_flow, Near(weight * raw_retail));
    EXPECT_THAT(wfi.output.smart_retail_divergence, Near(-weight * raw_retail));
}

TEST(WfiProcessor, FlagsFollowSmartFlowSignDivergenceAndWhales) {
    WfiProcessor wfi{WfiConfig{}};
    const double a = 2.0 / 31.0;
    struct Row {
        TradeSide side;
        double notional;
        std::uint32_t taker;  // 0: none
        WfiChanges changes;
        double smart_flow;
        double whale_rate;
    };
    const std::vector<Row> rows{
        // Smart buy, whale size: smart flow 1 (first value unsmoothed), whale share 1.
        {TradeSide::Buy, 60'000.0, 1, {false, true, true}, 1.0, 1.0},
        // Smart sell three times larger at the same time: raw flow -0.5, sign flips, but the
        // smoothing has had no time to move the published flow.
        {TradeSide::Sell, 180'000.0, 2, {true, false, false}, 1.0, 1.0},
        // Small anonymous trades pull the whale share down towards 0.1 ...
        {TradeSide::Buy, 100.0, 0, {false, false, false}, 1.0, 1.0 - a},
    };
    std::uint64_t t = kStart;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        std::optional<Address> taker;
        if (row.taker != 0) taker = address(row.taker);
        const WfiChanges changes = wfi.update(taker_trade(t, row.side, row.notional, taker));
        EXPECT_EQ(changes, row.changes) << "trade " << i;
        EXPECT_THAT(wfi.output.wfi_smart_flow, Near(row.smart_flow)) << "trade " << i;
        EXPECT_THAT(wfi.output.wfi_whale_rate, Near(row.whale_rate)) << "trade " << i;
    }
    // ... below 0.1 at the 35th small trade: (1 - a)^34 = 0.104, (1 - a)^35 = 0.097.
    WfiChanges last;
    for (int i = 0; i < 34; ++i)
        last = wfi.update(taker_trade(t, TradeSide::Buy, 100.0, std::nullopt));
    EXPECT_THAT(wfi.output.wfi_whale_rate, Near(std::pow(1.0 - a, 35)));
    EXPECT_TRUE(last.whale_toggled);
}

TEST(WfiProcessor, TradeWithoutAddressStillDecaysSmoothsAndTracksWhales) {
    WfiProcessor wfi{WfiConfig{}};
    wfi.update(taker_trade(kStart, TradeSide::Buy, 60'000.0, address(1)));
    ASSERT_EQ(wfi.addresses().size(), 1U);

    // Seven flow half-lives later only about 469 of the smart notional is left: below 500.
    const std::uint64_t later = kStart + 210 * kSecond;
    const WfiChanges changes =
        wfi.update(taker_trade(later, TradeSide::Sell, 60'000.0, std::nullopt));
    const double kept = 60'000.0 * std::exp(-0.693 * 210.0 / 30.0);
    const double raw = kept / 500.0;
    const double weight = 1.0 - std::exp(-0.693 * 210.0 / 45.0);
    EXPECT_THAT(wfi.output.wfi_smart_flow, Near(1.0 + weight * (raw - 1.0)));
    EXPECT_EQ(wfi.output.wfi_retail_flow, 0.0);
    EXPECT_EQ(wfi.addresses().size(), 1U);
    EXPECT_EQ(wfi.addresses().find(address(1))->trade_count, 1U);
    EXPECT_THAT(wfi.output.wfi_whale_rate, Near(1.0));
    EXPECT_FALSE(changes.smart_flipped);
}

TEST(WfiProcessor, AnAddressTradingThousandsOfTimesBecomesHighFrequency) {
    WfiProcessor wfi{WfiConfig{}};
    const Address taker = address(9);
    double activity = 0.0;
    std::uint64_t t = kStart;
    for (int i = 1; i <= 1'001; ++i) {
        if (i > 1) activity *= std::exp(-0.693 * 1'000.0 / 86'400'000'000.0);
        activity += 1.0;
        wfi.update(taker_trade(t, TradeSide::Buy, 1'000.0, taker));
        t += 1'000;  // 1 ms apart
        const AddressStats& stats = *wfi.addresses().find(taker);
        if (i == 1'000) {
            EXPECT_EQ(stats.address_class, AddressClass::Retail);
        }
    }
    const AddressStats& stats = *wfi.addresses().find(taker);
    EXPECT_THAT(stats.activity, Near(activity));
    EXPECT_GT(activity, 1'000.0);
    EXPECT_EQ(stats.address_class, AddressClass::HighFrequency);
    EXPECT_EQ(stats.last_seen, 1'001U);
}

TEST(WfiProcessor, PruningDropsTheLeastRecentlySeenRetailAndUnclassifiedAddresses) {
    struct Row {
        std::uint32_t smart;       // smart addresses, traded first
        std::uint32_t retail;      // then retail ones
        std::size_t size_after;
        std::uint32_t first_kept;  // the oldest retail address still held (0: none)
    };
    const std::vector<Row> rows{
        // 50,001 retail: the 2,501 seen first leave.
        {0, 50'001, 47'500, 2'502},
        // Smart addresses stay; the excess still comes from the retail ones.
        {3'000, 47'001, 47'500, 3'000 + 2'502},
        // Fewer prunable addresses than the excess: all of them leave.
        {49'000, 1'001, 49'000, 0},
    };
    for (const Row& row : rows) {
        WfiProcessor wfi{WfiConfig{}};
        std::uint64_t t = kStart;
        std::uint32_t number = 1;
        for (std::uint32_t i = 0; i < row.smart; ++i) {
            wfi.update(taker_trade(t += 1'000, TradeSide::Buy, 60'000.0, address(number++)));
        }
        for (std::uint32_t i = 0; i < row.retail; ++i) {
            wfi.update(taker_trade(t += 1'000, TradeSide::Sell, 1'000.0, address(number++)));
        }
        SCOPED_TRACE(row.smart);
        EXPECT_EQ(wfi.addresses().size(), row.size_after);
        for (std::uint32_t n = 1; n <= row.smart; n += 997) {
            EXPECT_NE(wfi.addresses().find(address(n)), nullptr) << n;
        }
        if (row.first_kept != 0) {
            EXPECT_EQ(wfi.addresses().find(address(row.first_kept - 1)), nullptr);
            EXPECT_NE(wfi.addresses().find(address(row.first_kept)), nullptr);
            EXPECT_NE(wfi.addresses().find(address(number - 1)), nullptr);
        } else {
            EXPECT_EQ(wfi.addresses().find(address(number - 1)), nullptr);
        }
    }
}

TEST(WfiProcessor, AddressesThatChangeClassJoinOrLeaveThePruneCandidates) {
    WfiProcessor wfi{WfiConfig{}};
    std::uint64_t t = kStart;
    const auto trade = [&](std::uint32_t n, double notional) {
        wfi.update(taker_trade(t += 1'000, TradeSide::Buy, notional, address(n)));
    };
    for (std::uint32_t n = 1; n <= 10; ++n) trade(n, 1'000.0);    // retail
    for (std::uint32_t n = 11; n <= 20; ++n) trade(n, 60'000.0);  // smart
    for (std::uint32_t n = 1; n <= 10; ++n) trade(n, 200'000.0);  // now smart: never pruned
    for (std::uint32_t n = 11; n <= 20; ++n) trade(n, 1'000.0);   // now unclassified: prunable
    EXPECT_EQ(wfi.prune_candidates(), 10U);
    // 49,981 retail newcomers take the map to 50,001: the 2,501 least recently seen
    // candidates leave, the ten that turned unclassified first.
    for (std::uint32_t n = 21; n <= 50'001; ++n) trade(n, 1'000.0);
    EXPECT_EQ(wfi.addresses().size(), 47'500U);
    EXPECT_EQ(wfi.prune_candidates(), 47'490U);
    for (std::uint32_t n = 1; n <= 10; ++n) EXPECT_NE(wfi.addresses().find(address(n)), nullptr) << n;
    for (std::uint32_t n = 11; n <= 20; ++n) EXPECT_EQ(wfi.addresses().find(address(n)), nullptr) << n;
    EXPECT_EQ(wfi.addresses().find(address(2'511)), nullptr);
    EXPECT_NE(wfi.addresses().find(address(2'512)), nullptr);
}

// Above the bound with nothing prunable, a trade must not look through the whole map: the
// prune examines only the candidates it removes.
TEST(WfiProcessor, AboveTheBoundWithoutCandidatesATradeExaminesNoAddress) {
    WfiProcessor wfi{WfiConfig{}};
    std::uint64_t t = kStart;
    const auto trade = [&](std::uint32_t n, double notional) {
        wfi.update(taker_trade(t += 1'000, TradeSide::Buy, notional, address(n)));
    };
    constexpr std::uint32_t kSmart = 60'000;
    for (std::uint32_t n = 1; n <= kSmart; ++n) trade(n, 60'000.0);
    EXPECT_EQ(wfi.prune_candidates(), 0U);
    EXPECT_EQ(wfi.prune_examined(), 0U) << "no candidate was ever there to remove";

    // Returning smart takers and new ones, and new retail takers: each retail one is the
    // only candidate and leaves at once, found without a look at the others.
    std::uint32_t next = kSmart + 1;
    for (int i = 0; i < 1'000; ++i) {
        trade(static_cast<std::uint32_t>(i * 37 % kSmart) + 1, 60'000.0);
        trade(next++, 60'000.0);
        const std::uint32_t retail = next++;
        trade(retail, 1'000.0);
        ASSERT_EQ(wfi.addresses().find(address(retail)), nullptr) << retail;
    }
    EXPECT_EQ(wfi.addresses().size(), kSmart + 1'000U);
    EXPECT_EQ(wfi.prune_candidates(), 0U);
    EXPECT_EQ(wfi.prune_examined(), 1'000U);
}

TEST(AddressTable, KeepsEveryEntryReachableThroughEraseAndGrowth) {
    AddressTable table{8};  // small, so probe runs wrap and the table grows
    for (std::uint32_t n = 1; n <= 200; ++n) table.find_or_insert(address(n)).trade_count = n;
    for (std::uint32_t n = 1; n <= 200; n += 3) table.erase(address(n));
    table.erase(address(1'000));  // absent: no effect
    for (std::uint32_t n = 1; n <= 200; ++n) {
        const AddressStats* stats = table.find(address(n));
        if (n % 3 == 1) {
            EXPECT_EQ(stats, nullptr) << n;
        } else {
            ASSERT_NE(stats, nullptr) << n;
            EXPECT_EQ(stats->trade_count, n);
        }
    }
    EXPECT_EQ(table.size(), 200U - 67U);
    std::size_t visited = 0;
    table.for_each([&](const Address&, const AddressStats&) { ++visited; });
    EXPECT_EQ(visited, table.size());
}

}  // namespace
}  // namespace brackwater
