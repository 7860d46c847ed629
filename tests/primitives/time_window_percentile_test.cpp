#include "core/primitives/time_window_percentile.hpp"

#include "bench/support/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>

namespace brackwater {
namespace {

constexpr std::uint64_t kSec = 1'000'000;

std::uint64_t bin_sum(const TimeWindowPercentile& p) {
    const auto& bins = p.bin_counts();
    return std::accumulate(bins.begin(), bins.end(), std::uint64_t{0});
}

void expect_close(double actual, double expected) {
    EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::abs(expected)));
}

TEST(TimeWindowPercentile, EmptyRanksZero) {
    TimeWindowPercentile p(1800, 200);
    EXPECT_EQ(p.window_us(), 1'800'000'000u);
    EXPECT_EQ(p.rank(3.0), 0.0);
}

TEST(TimeWindowPercentile, InsertAfterTheWindowEmptiesQueueAndWidensFromOldRange) {
    TimeWindowPercentile p(10, 20);
    p.insert(1 * kSec, 5.0);  // range 4 .. 6
    p.insert(2 * kSec, 6.0);  // inside the range
    EXPECT_EQ(p.total(), 2u);

    p.insert(13 * kSec, 7.0);  // both entries are older than 13 s - 10 s
    EXPECT_EQ(p.len(), 1u);
    EXPECT_EQ(p.total(), 1u);
    EXPECT_EQ(bin_sum(p), 1u);
    // The emptied queue still widens from the old range 4 .. 6.
    const double old_min = 5.0 - 0.2 * 5.0;
    expect_close(p.min(), old_min - 0.2 * (7.0 - old_min));
    expect_close(p.max(), 7.0 + 0.2 * (7.0 - old_min));
    EXPECT_DOUBLE_EQ(p.rank(7.0), 0.5);
}

TEST(TimeWindowPercentile, EntryExactlyOneWindowOldStays) {
    TimeWindowPercentile p(10, 20);
    p.insert(1 * kSec, 5.0);
    p.insert(11 * kSec, 5.5);
    EXPECT_EQ(p.total(), 2u);
    p.insert(11 * kSec + 1, 5.2);
    EXPECT_EQ(p.total(), 2u);
}

TEST(TimeWindowPercentile, EarlyOrBackwardTimesExpireNothing) {
    TimeWindowPercentile p(10, 20);
    p.insert(5 * kSec, 5.0);     // earlier than one window after the epoch: cut-off saturates at 0
    p.insert(3 * kSec, 5.5);     // a time that went backwards must not wrap and expire all
    p.insert(4 * kSec, 5.2);
    EXPECT_EQ(p.total(), 3u);
    EXPECT_EQ(bin_sum(p), 3u);
}

TEST(TimeWindowPercentile, RebuildEveryFiveHundredInserts) {
    TimeWindowPercentile p(1800, 200);
    for (int i = 0; i < 500; ++i) {
        p.insert(kSec, static_cast<double>(i));
    }
    expect_close(p.min(), 0.0 - 0.1 * 499.0);
    expect_close(p.max(), 499.0 + 0.1 * 499.0);
    EXPECT_EQ(bin_sum(p), 500u);
    // Range -49.9 .. 548.9, bins of width 2.994: bin 50 covers 99.8 .. 102.794, so 0 .. 99 lie
    // below the bin of 100 and 100, 101, 102 share it.
    EXPECT_DOUBLE_EQ(p.rank(100.0), (100.0 + 0.5 * 3.0) / 500.0);
}

TEST(TimeWindowPercentile, HardBoundDropsOldestOnlyWhenReached) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> value(100.0, 5.0);

    // Below the bound the bounded and the unbounded structures agree exactly.
    TimeWindowPercentile bounded(60, 50, 4096);
    TimeWindowPercentile reference(60, 50);
    std::uint64_t t = 1'700'000'000 * kSec;
    for (int i = 0; i < 20'000; ++i) {
        t += 10'000 + rng() % 20'000;  // ~3,000 entries per minute
        const double v = value(rng);
        bounded.insert(t, v);
        reference.insert(t, v);
        ASSERT_EQ(bounded.len(), reference.len());
        ASSERT_EQ(bounded.rank(v), reference.rank(v)) << i;
    }
    EXPECT_LT(reference.len(), 4096u);
    EXPECT_GT(reference.len(), 1024u);  // a full window; the bounded ring has wrapped round

    // At the bound the oldest leaves early and the counts stay consistent.
    TimeWindowPercentile tiny(60, 10, 3);
    for (const double v : {1.0, 2.0, 3.0, 4.0, 5.0}) {
        tiny.insert(t, v);
    }
    EXPECT_EQ(tiny.len(), 3u);
    EXPECT_EQ(tiny.total(), 3u);
    EXPECT_EQ(bin_sum(tiny), 3u);
    EXPECT_DOUBLE_EQ(tiny.rank(1.5), 0.0);  // 1 and 2 have left: nothing below 3 is counted
}

// The window's memory is taken when it is built: filling it to its bound and past it, as a
// market does while trading, allocates nothing.
TEST(TimeWindowPercentile, FillingTheWindowAllocatesNothing) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> value(0.5, 0.1);
    TimeWindowPercentile p(1800, 200, 1 << 14);
    const bench::AllocationScope scope;
    std::uint64_t t = 1'700'000'000 * kSec;
    for (int i = 0; i < 40'000; ++i) {
        t += 5'000;
        p.insert(t, value(rng));
    }
    EXPECT_EQ(p.len(), std::size_t{1} << 14);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace brackwater
