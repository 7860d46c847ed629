/*
 * Checks select2, which waits on two channels and returns one result from one of them. The index
 * of a Selected tells which channel it came from, and its optional holds a value, or nothing once
 * that channel is closed and drained. The single-threaded tests cover fairness, closing, waiting
 * and cancellation by stepping an io_context with settle(). The last one runs producers and a
 * consumer on a pool and checks that no value is lost or reordered.
 */
#include "platform/runtime/select.hpp"

#include "platform/runtime/channel.hpp"
#include "tests/runtime/run_tasks.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using boost::asio::awaitable;
using platform::runtime::BoundedChannel;
using platform::runtime::Receiver;
using platform::runtime::select2;
using platform::runtime::Selected;
using platform::runtime::SendStatus;
using platform::runtime::TryRecvStatus;
using platform::runtime::TrySendStatus;
using runtime_test::settle;
using runtime_test::spawn;

TEST(Select2, EachReadyChannelWinsAboutHalfTheTime) {
    boost::asio::io_context io;
    auto [events_tx, events] = BoundedChannel<int>(1024);
    auto [commands_tx, commands] = BoundedChannel<char>(1024);
    constexpr int passes = 1000;
    // Each channel gets one value per pass and a pass removes one value in total, so neither can
    // run dry before the last choice. The capacity of 1024 lets all 1000 sends succeed with no
    // reader running.
    for (int i = 0; i < passes; ++i) {
        ASSERT_EQ(events_tx.try_send(i), TrySendStatus::delivered);
        ASSERT_EQ(commands_tx.try_send('c'), TrySendStatus::delivered);
    }
    int event_wins = 0;
    spawn(io, [&]() -> awaitable<void> {
        std::mt19937 random(20240601);
        for (int i = 0; i < passes; ++i) {
            Selected<int, char> next = co_await select2(events, commands, random);
            event_wins += next.index() == 0 ? 1 : 0;
        }
    });
    settle(io);
    // A fair choice gives about 500 with a standard deviation near 16, so these bounds lie some
    // six deviations out. The fixed seed keeps the run repeatable.
    EXPECT_GT(event_wins, 400);
    EXPECT_LT(event_wins, 600);
}

TEST(Select2, ReportsTheValuesOfAClosedChannelThenItsClose) {
    boost::asio::io_context io;
    auto [events_tx, events] = BoundedChannel<int>(4);
    auto [commands_tx, commands] = BoundedChannel<char>(4);
    ASSERT_EQ(events_tx.try_send(1), TrySendStatus::delivered);
    ASSERT_EQ(events_tx.try_send(2), TrySendStatus::delivered);
    { auto gone = std::move(events_tx); }
    // commands_tx stays alive, so commands is open but empty and all three results must come from
    // events.
    std::vector<Selected<int, char>> results;
    spawn(io, [&]() -> awaitable<void> {
        std::mt19937 random(7);
        for (int i = 0; i < 3; ++i) {
            results.push_back(co_await select2(events, commands, random));
        }
    });
    settle(io);
    using R = Selected<int, char>;
    EXPECT_EQ(results, (std::vector<R>{R(std::in_place_index<0>, 1), R(std::in_place_index<0>, 2),
                                       R(std::in_place_index<0>, std::nullopt)}));
}

TEST(Select2, WaitsForWhicheverChannelGetsSomethingFirst) {
    boost::asio::io_context io;
    auto [events_tx, events] = BoundedChannel<int>(4);
    auto [commands_tx, commands] = BoundedChannel<char>(4);
    std::optional<Selected<int, char>> result;
    spawn(io, [&]() -> awaitable<void> {
        std::mt19937 random(3);
        result = co_await select2(events, commands, random);
    });
    settle(io);
    ASSERT_FALSE(result);
    ASSERT_EQ(commands_tx.try_send('s'), TrySendStatus::delivered);
    settle(io);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Selected<int, char>(std::in_place_index<1>, 's')));
    // Sent after the select has finished: a wait left registered on events could swallow this
    // value.
    ASSERT_EQ(events_tx.try_send(5), TrySendStatus::delivered);
    EXPECT_EQ(events.try_recv().value, 5) << "the idle channel was left untouched";
}

TEST(Select2, CancelledWaitLosesNothing) {
    boost::asio::io_context io;
    auto [events_tx, events] = BoundedChannel<int>(4);
    auto [commands_tx, commands] = BoundedChannel<char>(4);
    boost::asio::cancellation_signal cancel;
    std::exception_ptr error;
    std::mt19937 random(11);
    // Spawned directly and not through the helper, because the test needs a cancellation slot and
    // the exception that ends the wait.
    boost::asio::co_spawn(io, select2(events, commands, random),
                          boost::asio::bind_cancellation_slot(
                              cancel.slot(), [&](std::exception_ptr e, Selected<int, char>) { error = e; }));
    settle(io);
    cancel.emit(boost::asio::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(error);
    // Sent only after the cancelled select has ended, so a receive still registered on either
    // channel would show up as a missing value.
    ASSERT_EQ(events_tx.try_send(1), TrySendStatus::delivered);
    ASSERT_EQ(commands_tx.try_send('x'), TrySendStatus::delivered);
    EXPECT_EQ(events.try_recv().value, 1);
    EXPECT_EQ(commands.try_recv().value, 'x');
}

// Producers on worker threads feed both channels while the consumer selects on another: every
// value arrives exactly once, in each producer's order.
TEST(Select2, LosesNothingUnderLoad) {
    constexpr int per_producer = 5000;
    // The small capacities make the senders wait often, so the paths that suspend and resume them
    // are used as well.
    auto [events_tx, events] = BoundedChannel<int>(16);
    auto [commands_tx, commands] = BoundedChannel<int>(2);
    boost::asio::thread_pool pool(4);
    // The lambda captures nothing and the sender is a parameter, so the coroutine frame holds all
    // it needs, and the sender is released when the producer ends.
    auto produce = [](platform::runtime::Sender<int> sender, int base) -> awaitable<void> {
        for (int i = 0; i < per_producer; ++i) {
            if (co_await sender.send(base + i) != SendStatus::delivered) {
                // A detached spawn discards this exception. The producer then stops early and its
                // count falls short in the final comparison.
                throw std::runtime_error("send failed");
            }
        }
    };
    // Both event producers get a copy of the sender. The original is dropped below, so events
    // closes when the second of them ends; while it lived, the consumer would never see that
    // close.
    boost::asio::co_spawn(pool, produce(events_tx, 0), boost::asio::detached);
    boost::asio::co_spawn(pool, produce(events_tx, 100'000), boost::asio::detached);
    boost::asio::co_spawn(pool, produce(std::move(commands_tx), 200'000), boost::asio::detached);
    { auto gone = std::move(events_tx); }

    auto consume = [&]() -> awaitable<std::vector<int>> {
        std::mt19937 random(99);
        std::vector<int> next{0, 100'000, 200'000};
        auto take = [&](int value) {
            // Each producer's values lie in its own block of 100,000, so the quotient names the
            // producer: 100,007 / 100,000 = 1. Its next value must be exactly the one expected,
            // which catches loss, repeats and reordering.
            int& expected = next[value / 100'000];
            if (value != expected) {
                throw std::runtime_error("lost or reordered: " + std::to_string(value));
            }
            ++expected;
        };
        // Until one channel closes, then drain the other alone.
        Receiver<int>* remaining = nullptr;
        while (remaining == nullptr) {
            auto got = co_await select2(events, commands, random);
            // Both alternatives are std::optional<int> here, so the index is the one thing that
            // tells the channels apart.
            std::optional<int>& value = got.index() == 0 ? std::get<0>(got) : std::get<1>(got);
            if (value) {
                take(*value);
            } else {
                // An empty result means that channel has closed and its values are taken, so the
                // other is the one left to drain.
                remaining = got.index() == 0 ? &commands : &events;
            }
        }
        while (std::optional<int> value = co_await remaining->recv()) {
            take(*value);
        }
        co_return next;
    };
    std::vector<int> next = runtime_test::run_on_pool(pool, consume());
    pool.join();
    // Each entry has advanced by 5000 from its base, giving 5000, 105,000 and 205,000.
    EXPECT_EQ(next, (std::vector<int>{per_producer, 100'000 + per_producer, 200'000 + per_producer}));
}

}  // namespace
