/*
 * Checks that AsyncMutex admits one coroutine at a time, in arrival order, and survives the
 * cancellation of a waiter. In the two ordering tests a first task holds the lock while it waits
 * on a channel, others queue behind it, and a value sent on the channel lets it finish and drop
 * its guard. The last test runs real threads and looks for overlapping critical sections.
 */
#include "platform/runtime/async_mutex.hpp"

#include "platform/runtime/channel.hpp"
#include "tests/runtime/run_tasks.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <vector>

namespace {

using boost::asio::awaitable;
using platform::runtime::AsyncMutex;
using platform::runtime::BoundedChannel;
using platform::runtime::TrySendStatus;
using runtime_test::settle;
using runtime_test::spawn;

TEST(AsyncMutex, ServesWaitersInArrivalOrderAheadOfLateComers) {
    boost::asio::io_context io;
    AsyncMutex mutex;
    auto [release_tx, release] = BoundedChannel<int>(1);
    std::vector<int> order;
    spawn(io, [&]() -> awaitable<void> {
        auto guard = co_await mutex.lock();
        co_await release.recv();
    });
    settle(io);
    // Settling after every spawn parks each waiter before the next one starts, which fixes the
    // arrival order as 1 to 4.
    for (int id = 1; id <= 4; ++id) {
        spawn(io, [&, id]() -> awaitable<void> {
            auto guard = co_await mutex.lock();
            order.push_back(id);
            // Suspends with the lock held, so other tasks, the late comer included, get to run and
            // compete for it before the guard is dropped.
            co_await boost::asio::post(boost::asio::use_awaitable);
        });
        settle(io);
    }
    ASSERT_TRUE(order.empty());
    ASSERT_EQ(release_tx.try_send(0), TrySendStatus::delivered);
    // Spawned after the release was sent but before the loop runs again, so it arrives just as the
    // lock is about to change hands. It must still come after the four parked waiters.
    spawn(io, [&]() -> awaitable<void> {
        auto guard = co_await mutex.lock();
        order.push_back(5);
    });
    settle(io);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(AsyncMutex, CancelledWaiterGivesUpItsPlace) {
    boost::asio::io_context io;
    AsyncMutex mutex;
    auto [release_tx, release] = BoundedChannel<int>(1);
    std::vector<int> order;
    spawn(io, [&]() -> awaitable<void> {
        auto guard = co_await mutex.lock();
        co_await release.recv();
    });
    settle(io);
    boost::asio::cancellation_signal cancel;
    std::exception_ptr error;
    // Uses co_spawn directly because the task needs a cancellation slot, and its handler keeps the
    // exception that ends the wait.
    boost::asio::co_spawn(
        io, [&]() -> awaitable<void> { auto guard = co_await mutex.lock(); order.push_back(1); },
        boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { error = e; }));
    spawn(io, [&]() -> awaitable<void> {
        auto guard = co_await mutex.lock();
        order.push_back(2);
    });
    settle(io);
    cancel.emit(boost::asio::cancellation_type::terminal);
    settle(io);
    EXPECT_TRUE(error);
    ASSERT_EQ(release_tx.try_send(0), TrySendStatus::delivered);
    settle(io);
    // The cancelled task was first in line. Seeing just 2 shows that it never entered and that the
    // lock was not handed to its abandoned place, which would have left the second waiter stuck.
    EXPECT_EQ(order, (std::vector<int>{2}));
}

TEST(AsyncMutex, ExcludesTasksOnDifferentThreads) {
    constexpr int tasks = 8;
    constexpr int rounds = 500;
    AsyncMutex mutex;
    int counter = 0;  // unguarded on purpose: only the mutex keeps it consistent
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    boost::asio::thread_pool pool(4);
    std::vector<std::future<void>> done;
    for (int t = 0; t < tasks; ++t) {
        done.push_back(boost::asio::co_spawn(
            pool,
            [&]() -> awaitable<void> {
                for (int i = 0; i < rounds; ++i) {
                    auto guard = co_await mutex.lock();
                    // fetch_add returns the previous count, so anything but 0 means another task
                    // is between lock and unlock.
                    if (inside.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    // Read, suspend, write back: two tasks inside at once would read the same
                    // value and lose an increment, leaving less than 8 x 500 = 4,000. The task may
                    // resume on another pool thread, so the lock has to stay held across threads
                    // and make the last write visible to the next holder.
                    int seen = counter;
                    co_await boost::asio::post(boost::asio::use_awaitable);
                    counter = seen + 1;
                    inside.fetch_sub(1);
                }
            },
            boost::asio::use_future));
    }
    for (auto& task : done) {
        // Waits for the task and rethrows whatever ended it.
        task.get();
    }
    pool.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(counter, tasks * rounds);
}

}  // namespace
