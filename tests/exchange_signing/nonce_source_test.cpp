/*
 * Checks a source of nonces that follows the clock in milliseconds yet hands out strictly
 * increasing values. Each call gives the larger of the current time and the last nonce plus one.
 * The tests pass the time in to get exact results, then use the real clock, and finally let
 * several threads draw from one source.
 */
#include "platform/exchange/nonce_source.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace platform::exchange {
namespace {

TEST(NonceSource, TakesTheClockButNeverRepeatsOrGoesBack) {
    NonceSource nonces;
    // The steps share one source, so their order matters. After 1002 a clock of 999 gives 1003,
    // and 2000 is then ahead of 1004 and is taken as it is.
    const std::pair<std::uint64_t, std::uint64_t> steps[] = {
        {1000, 1000},  // first: the clock
        {1000, 1001},  // same millisecond: one more
        {1000, 1002},
        {999, 1003},   // clock stepped back
        {2000, 2000},  // clock ahead again: the clock
    };
    for (const auto& [now, expected] : steps) EXPECT_EQ(nonces.next(now), expected) << now;
}

TEST(NonceSource, WallClockNoncesAreMillisecondsSinceEpoch) {
    NonceSource nonces;
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    const std::uint64_t nonce = nonces.next();
    EXPECT_GE(nonce, static_cast<std::uint64_t>(before));
    // The minute of slack allows for a slow run while still catching a wrong unit, since
    // microseconds would be about a thousand times larger.
    EXPECT_LT(nonce, static_cast<std::uint64_t>(before) + 60'000);
    EXPECT_GT(nonces.next(), nonce);
}

TEST(NonceSource, ThreadsSharingOneSourceNeverGetTheSameNonce) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 5000;
    constexpr std::uint64_t kNow = 1'700'000'000'000;
    NonceSource nonces;
    // The outer vector gets its full size before any thread starts, so each thread appends only to
    // its own inner vector and needs no lock.
    std::vector<std::vector<std::uint64_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) taken[t].push_back(nonces.next(kNow));
        });
    }
    for (auto& thread : threads) thread.join();

    std::vector<std::uint64_t> all;
    for (const auto& mine : taken) {
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
        EXPECT_EQ(std::adjacent_find(mine.begin(), mine.end()), mine.end()) << "strictly increasing per thread";
        all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a nonce was handed out twice";
    EXPECT_EQ(all.front(), kNow);
    // With the clock held still, 8 * 5000 = 40000 calls must use up kNow to kNow + 39999. Together
    // with the check for duplicates, these two ends prove that no value was skipped.
    EXPECT_EQ(all.back(), kNow + kThreads * kPerThread - 1);
}

}  // namespace
}  // namespace platform::exchange
