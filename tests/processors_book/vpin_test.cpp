/*
 * Checks the volume buckets of the VPIN processor and the figures derived from them. Trades fill
 * an open bucket; when it reaches the bucket size it closes, its buy and sell imbalance enters the
 * rolling averages, and the excess volume carries on into the next bucket. The tests follow that
 * path from a single trade through ranking, change and flags to the resizing of buckets and the
 * cap on buckets per trade. Where volumes are compared exactly, the expected value repeats the
 * same subtractions in the same order, as another order could round differently.
 */
#include "core/processors/vpin.hpp"

#include "tests/processors_book/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace brackwater {
namespace {

using testing::kSecond;
using testing::Near;

constexpr std::uint64_t kStart = testing::kDayStart;

// Absolute imbalance of a one-sided bucket. The small term in the divisor keeps it slightly below
// 1, so expected values use this function instead of 1.
double imbalance(double volume) { return volume / (volume + 1e-10); }

TEST(VpinProcessor, OneTradeCanCompleteSeveralBuckets) {
    struct Row {
        const char* name;
        double earlier_buy;  // already in the open bucket
        EngineEvent::Trade trade;
    };
    const std::vector<Row> rows{
        {"buy of 0.35", 0.0, testing::buy(kStart + 1, 100.0, 0.35)},
        {"sell of 0.3 onto a buy of 0.05", 0.05, testing::sell(kStart + 1, 100.0, 0.3)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VpinProcessor vpin{VpinConfig{}};
        if (row.earlier_buy > 0) {
            EXPECT_FALSE(
                vpin.update(testing::buy(kStart, 100.0, row.earlier_buy)).bucket_completed);
        }
        const VpinChanges changes = vpin.update(row.trade);

        // The first bucket holds everything; the overflow is the trade's side alone.
        const double sign = row.trade.side == TradeSide::Buy ? 1.0 : -1.0;
        // For the sell row the first bucket holds 0.05 bought and 0.3 sold, an imbalance of -0.25
        // / 0.35, about -0.71. The whole trade counts there, not just the part that fits into 0.1.
        const double buy = row.earlier_buy + (sign > 0 ? row.trade.sz : 0.0);
        const double sell = sign > 0 ? 0.0 : row.trade.sz;
        const double total = row.earlier_buy + row.trade.sz;
        const double first = (buy - sell) / (buy + sell + 1e-10);
        // The volume still to be placed falls by one bucket size each time: 0.35, 0.25, 0.15, and
        // 0.05 stays open. Keep these as separate steps, since the open volume is compared exactly
        // below.
        const double second = total - 0.1;
        const double third = second - 0.1;
        const double open = third - 0.1;
        const double absolute = (std::abs(first) + imbalance(second) + imbalance(third)) / 3.0;
        const double directional =
            (first + sign * imbalance(second) + sign * imbalance(third)) / 3.0;

        EXPECT_TRUE(changes.bucket_completed);
        EXPECT_EQ(vpin.bucket_count(), 3U);
        EXPECT_EQ(vpin.open_volume(), open);
        EXPECT_THAT(open, Near(0.05, 1e-9));
        EXPECT_THAT(vpin.output.vpin_rolling, Near(absolute));
        EXPECT_THAT(vpin.output.vpin_directional, Near(directional));
        // The change needs six closed buckets, and there are three so far.
        EXPECT_EQ(vpin.output.vpin_change, 0.0);
    }
}

TEST(VpinProcessor, TheFirstBucketRanksInTheMiddle) {
    VpinProcessor vpin{VpinConfig{}};
    EXPECT_FALSE(vpin.update(testing::sell(kStart, 100.0, 0.04)).bucket_completed);
    // The two sells add up to the bucket size, so reaching it exactly is enough to close the
    // bucket. With no other value to rank against, the tie with itself counts half and gives 0.5.
    EXPECT_TRUE(vpin.update(testing::sell(kStart + kSecond, 100.0, 0.06)).bucket_completed);
    EXPECT_EQ(vpin.output.vpin_percentile, 0.5);
    EXPECT_THAT(vpin.output.vpin_directional, Near(-imbalance(0.1)));
}

TEST(VpinProcessor, ChangeComparesWithTheBucketFiveBeforeTheNewest) {
    VpinProcessor vpin{VpinConfig{}};
    std::vector<double> absolute;
    // Alternate balanced and one-sided buckets.
    for (int i = 0; i < 7; ++i) {
        const std::uint64_t t = kStart + static_cast<std::uint64_t>(i) * kSecond;
        if (i % 2 == 0) {
            vpin.update(testing::buy(t, 100.0, 0.05));
            vpin.update(testing::sell(t, 100.0, 0.05));
            absolute.push_back(0.0);
        } else {
            vpin.update(testing::buy(t, 100.0, 0.1));
            absolute.push_back(imbalance(0.1));
        }
        double sum = 0.0;
        for (double a : absolute) sum += a;
        const double rolling = sum / static_cast<double>(absolute.size());
        // After six buckets the rolling value 3/6 is compared with the first bucket's 0, a change
        // of about 0.5. After seven, 3/7 is compared with the second bucket's value of nearly 1,
        // about -0.57. Below six buckets the change stays 0.
        const double change = absolute.size() >= 6 ? rolling - absolute[absolute.size() - 6] : 0.0;
        EXPECT_THAT(vpin.output.vpin_rolling, Near(rolling)) << i;
        EXPECT_THAT(vpin.output.vpin_change, Near(change)) << i;
    }
}

TEST(VpinProcessor, FlagsFollowDirectionAndThresholdCrossings) {
    // s is the imbalance of a one-sided bucket, just below 1. The first rolling value (0)
    // spans the histogram over -1..1 in 200 bins, so the rolling means 0, s/2, 2s/3, s/2, 3s/5
    // and 2s/3 land in bins 100, 149, 166, 149, 159 and 166.
    struct Row {
        enum { Balanced, Sell, Buy } bucket;
        double percentile;
        VpinChanges changes;
    };
    // Percentiles count values in lower bins plus half of those in the same bin, the new one
    // included. In the fourth row s/2 has one value below it and two in its bin, so (1 + 1) / 4 =
    // 0.5. In the last row 2s/3 has four below and two in its bin: 5/6.
    const std::vector<Row> rows{
        {Row::Balanced, 0.5, {true, false, false}},
        {Row::Sell, 1.5 / 2.0, {true, false, false}},  // directional 0 -> negative: no flip
        {Row::Sell, 2.5 / 3.0, {true, true, false}},   // crosses 0.8 upwards
        {Row::Balanced, 2.0 / 4.0, {true, true, false}},  // and back down
        {Row::Buy, 3.5 / 5.0, {true, false, false}},
        {Row::Buy, 5.0 / 6.0, {true, true, true}},     // directional negative -> 0, and up again
    };
    VpinProcessor vpin{VpinConfig{}};
    std::uint64_t t = kStart;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        t += kSecond;
        VpinChanges changes;
        switch (rows[i].bucket) {
            case Row::Balanced:
                EXPECT_FALSE(vpin.update(testing::buy(t, 100.0, 0.05)).bucket_completed);
                // The flags belong to the update that closes the bucket, so the result of the
                // second trade is the one kept.
                changes = vpin.update(testing::sell(t, 100.0, 0.05));
                break;
            case Row::Sell:
                changes = vpin.update(testing::sell(t, 100.0, 0.1));
                break;
            case Row::Buy:
                changes = vpin.update(testing::buy(t, 100.0, 0.1));
                break;
        }
        EXPECT_EQ(changes, rows[i].changes) << "bucket " << i;
        EXPECT_THAT(vpin.output.vpin_percentile, Near(rows[i].percentile)) << "bucket " << i;
    }
    // Two sell buckets and two buy buckets of equal size cancel exactly.
    EXPECT_EQ(vpin.output.vpin_directional, 0.0);
}

TEST(VpinProcessor, BucketSizeFollowsTheVolumeRateEveryHundredBuckets) {
    struct Row {
        std::uint64_t gap_us;  // between trades of 0.1
        double expected_size;
    };
    // Rate in units per minute: 0.1 traded every 2 seconds is 0.1 / (1/30) = 3. The new bucket
    // size is a fifth of that, held between a tenth and ten times the initial 0.1. At 0.01 per
    // minute the result 0.002 is raised to 0.01; at 6,000 it would be 1,200 and is cut to 1.
    const double rate_3 = 0.1 / (2.0 * kSecond / 60'000'000.0);
    const std::vector<Row> rows{
        {2 * kSecond, 0.2 * rate_3},  // 3 per minute: 0.6
        {600 * kSecond, 0.1 * 0.1},   // 0.01 per minute: the lower limit
        {1'000, 10.0 * 0.1},          // 6,000 per minute: the upper limit
    };
    for (const Row& row : rows) {
        VpinProcessor vpin{VpinConfig{}};
        for (int i = 0; i < 100; ++i) {
            // Read before each update, so the size must hold through 99 closed buckets and change
            // with the hundredth.
            EXPECT_EQ(vpin.bucket_size(), 0.1);
            vpin.update(
                testing::buy(kStart + static_cast<std::uint64_t>(i) * row.gap_us, 100.0, 0.1));
        }
        EXPECT_EQ(vpin.bucket_count(), 100U);
        EXPECT_THAT(vpin.bucket_size(), Near(row.expected_size));
    }
    EXPECT_THAT(0.2 * rate_3, Near(0.6));
}

TEST(VpinProcessor, TradesAtAnEarlierTimeLeaveTheVolumeRateAlone) {
    VpinProcessor vpin{VpinConfig{}};
    testing::ReferenceEma rate{2.0 / 21.0};
    const std::uint64_t gap = 2 * kSecond;
    std::uint64_t last = 0;
    for (int i = 0; i < 100; ++i) {
        std::uint64_t t = kStart + static_cast<std::uint64_t>(i) * gap;
        if (i == 50) t = kStart;  // out of order: no rate sample, no wrapped interval
        if (last != 0 && t > last) rate(0.1 / (static_cast<double>(t - last) / 60'000'000.0));
        // The last time moves back with the early trade. The next interval is therefore 102
        // seconds instead of 2 and yields a rate of about 0.06, which pulls the average below 3
        // and explains the final check against 0.6.
        last = t;
        vpin.update(testing::buy(t, 100.0, 0.1));
    }
    EXPECT_THAT(vpin.bucket_size(), Near(0.2 * rate.value));
    EXPECT_LT(vpin.bucket_size(), 0.6);
}

// The loop as written for one-sided trades: returns (buckets, open volume) after `passes` at
// most; resizing to the lower limit after each hundred (no volume rate yet).
std::pair<std::uint64_t, double> reference_buckets(double size, std::uint64_t max_passes) {
    double bucket = 0.1;
    double total = size;
    std::uint64_t passes = 0;
    std::uint32_t since_resize = 0;
    while (total >= bucket && passes < max_passes) {
        const double overflow = total - bucket;
        // A remainder this small is rounding noise and is dropped.
        total = overflow > 1e-15 ? overflow : 0.0;
        ++passes;
        if (++since_resize == 100) {
            bucket = 0.1 * 0.1;
            since_resize = 0;
        }
    }
    // Has an effect only when the cap stopped the loop. For 500 units, 10,000 buckets take 10 + 99
    // = 109 units, and the other 391 are reduced to less than one bucket.
    if (total >= bucket) total = std::fmod(total, bucket);
    return {passes, total};
}

TEST(VpinProcessor, BucketsPerTradeAreCappedAndTheRestBelowOneBucketStaysOpen) {
    const std::uint64_t cap = VpinProcessor::kMaxBucketsPerTrade;
    struct Row {
        double size;
        bool capped;
    };
    // 10 units in 0.1 buckets, then 0.01 buckets: 108.95 units is just under the cap of
    // 10,000; 500 units would need about 49,100.
    const std::vector<Row> rows{{13.345, false}, {108.95, false}, {500.0, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        const auto [passes, open] = reference_buckets(row.size, cap);
        // Makes sure the table still exercises both sides of the cap if its sizes or the cap
        // change.
        ASSERT_EQ(passes == cap, row.capped);

        VpinProcessor vpin{VpinConfig{}};
        const VpinChanges changes = vpin.update(testing::buy(kStart, 100.0, row.size));
        EXPECT_TRUE(changes.bucket_completed);
        EXPECT_EQ(vpin.bucket_count(), passes);
        EXPECT_EQ(vpin.open_volume(), open);
        EXPECT_LT(vpin.open_volume(), vpin.bucket_size());
        // The bucket count includes all closed buckets, while the window behind the averages has
        // its own limit.
        EXPECT_LE(vpin.window_buckets(), VpinProcessor::kMaxWindowBuckets);
        // Buckets of 0.01 and up have an imbalance within about 1e-8 of 1, so this wider tolerance
        // covers them.
        EXPECT_THAT(vpin.output.vpin_rolling, Near(1.0, 1e-6));

        // The processor goes on normally with the next trade.
        const VpinChanges next = vpin.update(testing::sell(kStart + kSecond, 100.0, 0.001));
        EXPECT_EQ(next.bucket_completed, open + 0.001 >= vpin.bucket_size());
    }
}

}  // namespace
}  // namespace brackwater
