/*
 * Tests the bounded and unbounded channels through their Sender and Receiver ends. Sending either
 * delivers a value, parks the sender while a bounded channel is full, or reports closed once the
 * receiver is gone. Receiving drains what is queued and then reports closed once the last sender
 * is gone, so many tests drop an end by moving it into a short-lived local. Tests on one thread
 * use settle to bring tasks to a known waiting point before the next step. The last ones put
 * producers and the consumer on a thread pool, where parking and waking happen concurrently.
 */
#include "platform/runtime/channel.hpp"

#include "tests/runtime/run_tasks.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using boost::asio::awaitable;
using platform::runtime::BoundedChannel;
using platform::runtime::Receiver;
using platform::runtime::Sender;
using platform::runtime::SendStatus;
using platform::runtime::TryRecvStatus;
using platform::runtime::TrySendStatus;
using platform::runtime::UnboundedChannel;
using runtime_test::settle;
using runtime_test::spawn;

// Both kinds hand out the same Sender and Receiver types, which lets one test body run over
// either.
struct Ends {
    Sender<int> sender;
    Receiver<int> receiver;
};

struct ChannelKind {
    const char* name;
    // A plain function pointer; the lambdas below capture nothing and therefore convert to it.
    Ends (*make)();
};

// Capacity 8 is more than the shared tests ever queue (four values at most), so none of them meets
// a full channel.
const ChannelKind bounded_kind{"bounded", [] {
                                   auto [tx, rx] = BoundedChannel<int>(8);
                                   // Names from a structured binding are not moved implicitly on
                                   // return, hence the explicit moves.
                                   return Ends{std::move(tx), std::move(rx)};
                               }};
const ChannelKind unbounded_kind{"unbounded", [] {
                                     auto [tx, rx] = UnboundedChannel<int>();
                                     return Ends{std::move(tx), std::move(rx)};
                                 }};

class EveryChannel : public testing::TestWithParam<ChannelKind> {};

TEST_P(EveryChannel, DeliversEverythingQueuedBeforeReportingClosed) {
    boost::asio::io_context io;
    Ends ends = GetParam().make();
    // A second sender keeps the channel open when the first is dropped: closing depends on the
    // last one.
    Sender<int> second_sender = ends.sender;
    for (int value : {1, 2, 3}) {
        ASSERT_EQ(ends.sender.try_send(value), TrySendStatus::delivered);
    }
    { Sender<int> gone = std::move(ends.sender); }
    EXPECT_FALSE(ends.receiver.is_closed()) << "one sender is left";
    ASSERT_EQ(second_sender.try_send(4), TrySendStatus::delivered);
    { Sender<int> gone = std::move(second_sender); }
    // Closed to new values, although the four already sent are still waiting to be received.
    EXPECT_TRUE(ends.receiver.is_closed());

    std::vector<std::optional<int>> received;
    spawn(io, [&]() -> awaitable<void> {
        // Two receives more than there are values, because the closed state must be reported each
        // time and not just once.
        for (int i = 0; i < 6; ++i) {
            received.push_back(co_await ends.receiver.recv());
        }
    });
    settle(io);
    EXPECT_EQ(received, (std::vector<std::optional<int>>{1, 2, 3, 4, std::nullopt, std::nullopt}));
}

TEST_P(EveryChannel, WakesAWaitingReceiverWithTheCloseAfterTheLastValue) {
    boost::asio::io_context io;
    Ends ends = GetParam().make();
    std::vector<std::optional<int>> received;
    spawn(io, [&]() -> awaitable<void> {
        for (;;) {
            std::optional<int> value = co_await ends.receiver.recv();
            received.push_back(value);
            if (!value) {
                co_return;
            }
        }
    });
    // Parks the receiver on an empty channel, so the values and the close have to wake it.
    settle(io);
    ASSERT_TRUE(received.empty());
    // The coroutine's lambda owns the sole sender, which is destroyed once the task has finished.
    // That closes the channel right after 8.
    spawn(io, [sender = std::move(ends.sender)]() mutable -> awaitable<void> {
        co_await sender.send(7);
        co_await sender.send(8);
    });
    settle(io);
    EXPECT_EQ(received, (std::vector<std::optional<int>>{7, 8, std::nullopt}));
}

TEST_P(EveryChannel, TryRecvTellsEmptyFromClosed) {
    Ends ends = GetParam().make();
    EXPECT_EQ(ends.receiver.try_recv().status, TryRecvStatus::empty);
    ASSERT_EQ(ends.sender.try_send(5), TrySendStatus::delivered);
    { Sender<int> gone = std::move(ends.sender); }
    // The sender is gone, yet the queued 5 comes first. Closed is reported once the queue is empty
    // as well.
    auto first = ends.receiver.try_recv();
    EXPECT_EQ(first.status, TryRecvStatus::received);
    EXPECT_EQ(first.value, 5);
    EXPECT_EQ(ends.receiver.try_recv().status, TryRecvStatus::closed);
}

TEST_P(EveryChannel, SendsFailOnceTheReceiverIsGone) {
    boost::asio::io_context io;
    Ends ends = GetParam().make();
    EXPECT_FALSE(ends.sender.is_closed());
    { Receiver<int> gone = std::move(ends.receiver); }
    EXPECT_TRUE(ends.sender.is_closed());
    EXPECT_EQ(ends.sender.try_send(1), TrySendStatus::closed);
    // Stays empty if send never completes, so a sender that parks on a dead channel is told apart
    // from one that gets an answer.
    std::optional<SendStatus> sent;
    spawn(io, [&]() -> awaitable<void> { sent = co_await ends.sender.send(2); });
    settle(io);
    EXPECT_EQ(sent, SendStatus::closed);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryChannel, testing::Values(bounded_kind, unbounded_kind),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoundedChannel, TrySendReportsFullAndKeepsTheValue) {
    // A move-only type makes a lost value visible. rx is unused but must stay alive, or the second
    // send would report closed instead of full.
    auto [tx, rx] = BoundedChannel<std::unique_ptr<int>>(1);
    EXPECT_EQ(tx.try_send(std::make_unique<int>(1)), TrySendStatus::delivered);
    auto kept = std::make_unique<int>(2);
    // std::move is just a cast here: kept is emptied if try_send actually moves from it, which it
    // must not do when it refuses.
    EXPECT_EQ(tx.try_send(std::move(kept)), TrySendStatus::full);
    ASSERT_NE(kept, nullptr) << "a refused value must stay with the caller";
    EXPECT_EQ(*kept, 2);
}

TEST(BoundedChannel, BlockedSendersWakeAndFailWhenTheReceiverIsDropped) {
    boost::asio::io_context io;
    auto [tx, rx] = BoundedChannel<std::shared_ptr<int>>(1);
    // The reference count shows whether the channel still holds its copy.
    auto queued = std::make_shared<int>(1);
    ASSERT_EQ(tx.try_send(queued), TrySendStatus::delivered);

    // An empty entry means that the sender has not finished.
    std::array<std::optional<SendStatus>, 2> blocked;
    for (auto& result : blocked) {
        spawn(io, [&result, sender = tx]() mutable -> awaitable<void> {
            result = co_await sender.send(std::make_shared<int>(2));
        });
    }
    settle(io);
    ASSERT_FALSE(blocked[0] || blocked[1]) << "both senders wait for room";

    { auto gone = std::move(rx); }
    // Checked before the loop runs again, so dropping the receiver has to release the queue itself
    // and not leave that to a later task.
    EXPECT_EQ(queued.use_count(), 1) << "values left in the channel are released with the receiver";
    settle(io);
    EXPECT_EQ(blocked[0], SendStatus::closed);
    EXPECT_EQ(blocked[1], SendStatus::closed);
}

TEST(BoundedChannel, ParkedSendersAreServedInArrivalOrderAheadOfNewcomers) {
    boost::asio::io_context io;
    auto [tx, rx] = BoundedChannel<int>(1);
    ASSERT_EQ(tx.try_send(0), TrySendStatus::delivered);
    // One slot, already taken, so each send parks; settling in between fixes their order.
    for (int value : {1, 2, 3}) {
        spawn(io, [value, sender = tx]() mutable -> awaitable<void> { co_await sender.send(value); });
        settle(io);
    }
    auto first = rx.try_recv();
    EXPECT_EQ(first.value, 0);
    // Nothing has run on the loop since the receive, so try_recv itself must have moved the parked
    // 1 into the slot. The loop below relies on the same: three receives in a row find 1, 2 and 3
    // without a settle.
    EXPECT_EQ(tx.try_send(99), TrySendStatus::full) << "the freed slot went to the first parked sender";
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) {
        order.push_back(*rx.try_recv().value);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // Lets the woken senders finish before the channel ends go away.
    settle(io);
}

TEST(UnboundedChannel, KeepsOrderWhileGrowingAroundTheEndOfItsBuffer) {
    auto [tx, rx] = UnboundedChannel<int>();
    std::vector<int> received;
    int next = 0;
    // Each round adds 25 and takes 10, so the front of the queue moves on while its length grows
    // by 15. Growth then has to cope with contents that do not begin at the start of the buffer.
    // After four rounds 40 values are out and 60 remain.
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 25; ++i) {
            ASSERT_EQ(tx.try_send(next++), TrySendStatus::delivered);
        }
        for (int i = 0; i < 10; ++i) {
            received.push_back(*rx.try_recv().value);
        }
    }
    // Ends at the first result without a value. The test is on presence, so a received 0 would not
    // stop it.
    while (auto item = rx.try_recv().value) {
        received.push_back(*item);
    }
    ASSERT_EQ(received.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(received[i], i);
    }
}

TEST(Channel, CancelledRecvTakesNothing) {
    boost::asio::io_context io;
    auto [tx, rx] = BoundedChannel<int>(4);
    boost::asio::cancellation_signal cancel;
    std::exception_ptr error;
    // The completion handler gets the exception and the receive result; only the exception is of
    // interest here.
    boost::asio::co_spawn(io, rx.recv(),
                          boost::asio::bind_cancellation_slot(
                              cancel.slot(), [&](std::exception_ptr e, std::optional<int>) { error = e; }));
    settle(io);
    cancel.emit(boost::asio::cancellation_type::terminal);
    settle(io);
    // The value is sent after the cancellation, so finding it below shows that the abandoned
    // receive is no longer registered to take it.
    ASSERT_TRUE(error);
    ASSERT_EQ(tx.try_send(3), TrySendStatus::delivered);
    EXPECT_EQ(rx.try_recv().value, 3);
}

TEST(Channel, CancelledBlockedSendQueuesNothingAndLetsTheNextSenderIn) {
    boost::asio::io_context io;
    auto [tx, rx] = BoundedChannel<int>(1);
    ASSERT_EQ(tx.try_send(1), TrySendStatus::delivered);
    boost::asio::cancellation_signal cancel;
    std::exception_ptr error;
    // A named sender, so that the object outlives the send started from it.
    Sender<int> cancelled_sender = tx;
    boost::asio::co_spawn(io, cancelled_sender.send(2),
                          boost::asio::bind_cancellation_slot(
                              cancel.slot(), [&](std::exception_ptr e, SendStatus) { error = e; }));
    std::optional<SendStatus> third;
    spawn(io, [&, sender = tx]() mutable -> awaitable<void> { third = co_await sender.send(3); });
    // Parks both sends behind the full slot, with the one to be cancelled first in line.
    settle(io);
    cancel.emit(boost::asio::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), boost::system::system_error);

    // Frees the slot. It must pass to the sender of 3, and the 2 must never turn up, as the final
    // empty result confirms.
    EXPECT_EQ(rx.try_recv().value, 1);
    settle(io);
    EXPECT_EQ(third, SendStatus::delivered);
    EXPECT_EQ(rx.try_recv().value, 3);
    EXPECT_EQ(rx.try_recv().status, TryRecvStatus::empty);
}

TEST(Channel, FloodedReceiverLetsOtherTasksOfItsThreadRun) {
    boost::asio::io_context io;
    auto [tx, rx] = UnboundedChannel<int>();
    constexpr int flood = 1000;
    for (int i = 0; i < flood; ++i) {
        ASSERT_EQ(tx.try_send(i), TrySendStatus::delivered);
    }
    bool other_ran = false;
    // Stays -1 until the first receive that finds the other task done, then keeps that count.
    int received_before_other = -1;
    int received = 0;
    spawn(io, [&]() -> awaitable<void> {
        while (received < flood) {
            // Every receive finds a value ready. If recv never gave way to the loop, the posted
            // task would wait for all 1,000 values and the recorded count could not be below the
            // flood.
            co_await rx.recv();
            ++received;
            if (other_ran && received_before_other < 0) {
                received_before_other = received;
            }
        }
    });
    boost::asio::post(io, [&] { other_ran = true; });
    settle(io);
    EXPECT_EQ(received, flood);
    EXPECT_GT(received_before_other, 0);
    EXPECT_LT(received_before_other, flood);
}

// Per-producer order and nothing lost or duplicated, with producers and the consumer on
// different worker threads and a channel small enough to keep senders parking.
struct Tagged {
    int producer;
    int sequence;
};

struct FifoCase {
    const char* name;
    std::size_t capacity;  // 0: unbounded
};

// Capacity 1 makes senders park most often, 16 mixes parking with direct delivery, and 0 selects
// the channel that does not park for room.
class ThreeProducers : public testing::TestWithParam<FifoCase> {};

TEST_P(ThreeProducers, EachProducersValuesArriveInOrderThenClosed) {
    constexpr int producers = 3;
    constexpr int per_producer = 5000;
    // Both branches must return the same pair type for the lambda's return type to be deduced,
    // which works because the ends do not depend on the kind.
    auto make = [](std::size_t capacity) {
        if (capacity == 0) {
            auto [tx, rx] = UnboundedChannel<Tagged>();
            return std::pair(std::move(tx), std::move(rx));
        }
        auto [tx, rx] = BoundedChannel<Tagged>(capacity);
        return std::pair(std::move(tx), std::move(rx));
    };
    auto [tx, rx] = make(GetParam().capacity);

    boost::asio::thread_pool pool(4);
    // Every producer owns a copy of the sender. A throw ends just that producer, as detached
    // discards the exception, and shows up later as a count below 5,000.
    for (int p = 0; p < producers; ++p) {
        boost::asio::co_spawn(
            pool,
            [p, sender = tx]() mutable -> awaitable<void> {
                for (int i = 0; i < per_producer; ++i) {
                    if (co_await sender.send(Tagged{p, i}) != SendStatus::delivered) {
                        throw std::runtime_error("send failed");
                    }
                }
            },
            boost::asio::detached);
    }
    { auto gone = std::move(tx); }

    // The test's own sender is dropped by now, so the loop ends when the last producer finishes.
    // The lambda is a named local because the running coroutine reads its captures through it.
    auto consume = [&]() -> awaitable<std::vector<int>> {
        std::vector<int> next(producers, 0);
        while (std::optional<Tagged> item = co_await rx.recv()) {
            // next holds both the sequence number expected from each producer and the count so
            // far. A gap, a repeat or a swap breaks the equality at once; values missing at the
            // end show in the returned counts.
            if (item->sequence != next[item->producer]) {
                throw std::runtime_error("out of order");
            }
            ++next[item->producer];
        }
        co_return next;
    };
    std::vector<int> counts = runtime_test::run_on_pool(pool, consume());
    pool.join();
    EXPECT_EQ(counts, std::vector<int>(producers, per_producer));
}

INSTANTIATE_TEST_SUITE_P(Capacities, ThreeProducers,
                         testing::Values(FifoCase{"capacity1", 1}, FifoCase{"capacity16", 16},
                                         FifoCase{"unbounded", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Channel, ParkedSendersOnOtherThreadsAllFailWhenTheReceiverLeaves) {
    auto [tx, rx] = BoundedChannel<int>(2);
    boost::asio::thread_pool pool(4);
    std::atomic<int> failed{0};
    // Three senders share two slots and send until they are refused, so closed is their sole way
    // out.
    for (int p = 0; p < 3; ++p) {
        boost::asio::co_spawn(
            pool,
            [&failed, sender = tx]() mutable -> awaitable<void> {
                for (;;) {
                    if (co_await sender.send(1) == SendStatus::closed) {
                        ++failed;
                        co_return;
                    }
                }
            },
            boost::asio::detached);
    }
    { auto gone = std::move(tx); }
    auto take_some_then_leave = [&]() -> awaitable<void> {
        for (int i = 0; i < 500; ++i) {
            co_await rx.recv();
        }
        // Moves the receiver into the coroutine, which destroys it on a pool thread while senders
        // may be parked or in the middle of a send.
        auto gone = std::move(rx);
    };
    runtime_test::run_on_pool(pool, take_some_then_leave());
    // Joining waits for the producers, so the count is final when read. A parked sender that
    // missed the close would never add to it.
    pool.join();
    EXPECT_EQ(failed.load(), 3);
}

}  // namespace
