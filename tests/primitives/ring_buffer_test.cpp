/*
 * Checks a ring of fixed capacity that overwrites its oldest element once full. Positions count
 * back from the newest element, and two visitors walk the contents in opposite directions.
 */
#include "core/primitives/ring_buffer.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace brackwater {

TEST(RingBuffer, NewestFirstAndFullRingOverwritesOldest) {
    RingBuffer<int> ring(3);
    EXPECT_EQ(ring.len(), 0u);
    EXPECT_TRUE(ring.is_empty());

    ring.push(1);
    ring.push(2);
    EXPECT_EQ(ring.len(), 2u);
    EXPECT_EQ(ring.back(0), 2);
    EXPECT_EQ(ring.back(1), 1);
    EXPECT_EQ(ring.oldest(), 1);

    ring.push(3);
    ring.push(4);  // overwrites 1
    EXPECT_TRUE(ring.is_full());
    EXPECT_EQ(ring.len(), 3u);
    // Head is the slot written next. Four pushes into three slots leave it at 4 mod 3 = 1, which
    // in a full ring is also where the oldest value sits.
    EXPECT_EQ(ring.head(), 1u);
    EXPECT_EQ(ring.back(0), 4);
    EXPECT_EQ(ring.back(1), 3);
    EXPECT_EQ(ring.back(2), 2);
    EXPECT_EQ(ring.oldest(), 2);
}

TEST(RingBuffer, CapacityOneHoldsOnlyTheNewest) {
    RingBuffer<std::pair<double, double>> ring(1);
    ring.push({1.0, 2.0});
    ring.push({3.0, 4.0});
    EXPECT_EQ(ring.len(), 1u);
    EXPECT_EQ(ring.back(0), std::make_pair(3.0, 4.0));
    // With a single slot, head wraps back to 0 after each push.
    EXPECT_EQ(ring.head(), 0u);
}

TEST(RingBuffer, VisitsOldestFirstAcrossTheWrap) {
    struct Case {
        int pushes;
        std::vector<int> expected;
    };
    // The cases cover an empty, a partly filled and an exactly full ring, then wrapped ones; after
    // 8 pushes head is back at slot 0.
    const Case cases[] = {
        {0, {}}, {2, {1, 2}}, {4, {1, 2, 3, 4}}, {5, {2, 3, 4, 5}}, {7, {4, 5, 6, 7}}, {8, {5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        RingBuffer<int> ring(4);
        for (int i = 1; i <= c.pushes; ++i) {
            ring.push(i);
        }
        std::vector<int> seen;
        ring.for_each_oldest_first([&](int v) { seen.push_back(v); });
        EXPECT_EQ(seen, c.expected) << c.pushes;
        std::vector<int> newest;
        // This visitor starts at the newest element. Inserting at the front turns the order round,
        // so one expected list serves both directions.
        ring.for_each_newest(ring.len(), [&](int v) { newest.insert(newest.begin(), v); });
        EXPECT_EQ(newest, c.expected) << c.pushes;
    }
}

}  // namespace brackwater
