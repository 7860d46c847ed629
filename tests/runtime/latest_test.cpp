/*
 * Checks a value shared between one publisher and its readers, where a reader sees the newest
 * value and may skip older ones. The version carries two facts: a publish adds 2, and the
 * publisher's end sets the lowest bit. Each reader remembers the version it has seen, which
 * decides has_changed() and when changed() wakes. The first two tests run on one thread, and the
 * last two race a publishing thread against a reader.
 */
#include "platform/runtime/latest.hpp"

#include "tests/runtime/run_tasks.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using boost::asio::awaitable;
using platform::runtime::LatestPublisher;
using platform::runtime::LatestReader;
using platform::runtime::make_latest;
using runtime_test::settle;
using runtime_test::spawn;

TEST(LatestValue, VersionCountsPublishesAndMarksThePublisherGone) {
    auto [publisher, reader] = make_latest(std::string("initial"));
    EXPECT_EQ(reader.version(), 0u);
    EXPECT_FALSE(reader.has_changed());

    publisher.publish("one");
    publisher.publish("two");
    EXPECT_EQ(reader.version(), 4u);
    EXPECT_TRUE(reader.has_changed());
    EXPECT_EQ(reader.value(), "two");
    EXPECT_TRUE(reader.has_changed()) << "value() does not mark the version seen";
    EXPECT_EQ(reader.borrow_and_update(), "two");
    EXPECT_FALSE(reader.has_changed());

    LatestReader<std::string> late = publisher.subscribe();
    EXPECT_FALSE(late.has_changed()) << "a new reader starts having seen the current version";
    publisher.publish("three");
    // late subscribed at version 4 and the publish made it 6, so the copy also counts 4 as seen
    // and has a change pending.
    LatestReader<std::string> behind = late;

    { LatestPublisher<std::string> gone = std::move(publisher); }
    // Three publishes give 6, and the publisher's end adds the closed bit: 7.
    EXPECT_EQ(reader.version(), 7u);
    EXPECT_TRUE(reader.is_closed());
    EXPECT_TRUE(behind.has_changed()) << "a copy keeps what its source had seen";
    EXPECT_EQ(behind.borrow_and_update(), "three") << "the last value outlives the publisher";
    EXPECT_FALSE(behind.has_changed()) << "the closed bit alone is not a change";
}

TEST(LatestValue, ChangedWakesOnPublishAndEndsWithThePublisher) {
    boost::asio::io_context io;
    auto [publisher, reader] = make_latest(0);
    std::vector<bool> results;
    std::vector<int> seen;
    spawn(io, [&]() -> awaitable<void> {
        for (;;) {
            bool changed = co_await reader.changed();
            results.push_back(changed);
            if (!changed) {
                co_return;
            }
            // value() leaves the version unseen, so it is changed() that marks it. Otherwise the
            // next pass would report the same publish again.
            seen.push_back(reader.value());
        }
    });
    settle(io);
    EXPECT_TRUE(results.empty());
    publisher.publish(1);
    settle(io);
    publisher.publish(2);
    // Both publishes happen before the reader runs again, so they cause one wake-up, which finds
    // 3.
    publisher.publish(3);
    settle(io);
    { auto gone = std::move(publisher); }
    settle(io);
    EXPECT_EQ(results, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(seen, (std::vector<int>{1, 3})) << "readers get the newest value, not every one";
}

// A value whose halves must always agree: a torn copy shows up as a mismatch.
struct Pair {
    std::uint64_t sequence = 0;
    std::string text = "0";
};

TEST(LatestValue, ConcurrentReaderSeesWholeValuesMatchingTheVersion) {
    constexpr std::uint64_t publishes = 20'000;
    auto [publisher, reader] = make_latest(Pair{});
    std::thread writer([publisher = std::move(publisher)]() mutable {
        for (std::uint64_t i = 1; i <= publishes; ++i) {
            publisher.publish(Pair{i, std::to_string(i)});
        }
    });

    std::uint64_t last_version = 0;
    std::uint64_t last_sequence = 0;
    for (;;) {
        std::uint64_t before = reader.version();
        // Taken from the version read before the copy: once that shows the publisher gone, the
        // copy must hold the final value. A closed bit seen only after the copy would not prove
        // that.
        bool closed = (before & 1) != 0;
        Pair copy = reader.borrow_and_update();
        std::uint64_t after = reader.version();
        ASSERT_EQ(copy.text, std::to_string(copy.sequence));
        ASSERT_GE(before, last_version);
        // The two version reads bracket the copy. With before = 8 and after = 12, the sequence
        // must lie between 4 and 6; the division also drops the closed bit.
        ASSERT_GE(copy.sequence, before / 2);
        ASSERT_LE(copy.sequence, after / 2);
        ASSERT_GE(copy.sequence, last_sequence);
        last_version = before;
        last_sequence = copy.sequence;
        if (closed) {
            break;
        }
    }
    writer.join();
    EXPECT_EQ(reader.version(), 2 * publishes + 1);
    EXPECT_EQ(last_sequence, publishes);
}

TEST(LatestValue, ReaderTaskOnAPoolFollowsAPublishingThreadToTheEnd) {
    constexpr int publishes = 5'000;
    auto [publisher, reader] = make_latest(0);
    boost::asio::thread_pool pool(3);
    std::thread writer([publisher = std::move(publisher)]() mutable {
        for (int i = 1; i <= publishes; ++i) {
            publisher.publish(i);
        }
    });
    // The coroutine reaches its captures through this closure, so follow must stay alive until
    // run_on_pool returns.
    auto follow = [&]() -> awaitable<int> {
        int last = 0;
        while (co_await reader.changed()) {
            int value = reader.value();
            if (value < last) {
                // The exception reaches the test thread through run_on_pool's future. An ASSERT
                // cannot be used here, as its plain return is not allowed in a coroutine.
                throw std::runtime_error("went backwards");
            }
            last = value;
        }
        // changed() gives false only once the publisher is gone, so this read gets the last value
        // published.
        co_return reader.value();
    };
    int final_value = runtime_test::run_on_pool(pool, follow());
    writer.join();
    pool.join();
    EXPECT_EQ(final_value, publishes);
}

}  // namespace
