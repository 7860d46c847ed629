/*
 * Checks that a JoinHandle reports how its task ended, by completing or by throwing, to joiners
 * already waiting and to one that comes late. A channel acts as a gate: the task waits in
 * wait_then until a test sends a value, which controls when it may end. The first test steps a
 * single-threaded context by hand, and the second spreads the work over threads.
 */
#include "platform/runtime/join_handle.hpp"

#include "platform/runtime/channel.hpp"
#include "tests/runtime/run_tasks.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using boost::asio::awaitable;
using platform::runtime::BoundedChannel;
using platform::runtime::JoinHandle;
using platform::runtime::Receiver;
using platform::runtime::spawn;
using platform::runtime::TaskOutcome;
using platform::runtime::TrySendStatus;
using runtime_test::settle;

// Takes the receiver by value so that the coroutine frame owns it while the task is suspended. The
// value received is ignored.
awaitable<void> wait_then(Receiver<int> gate, bool fail) {
    co_await gate.recv();
    if (fail) {
        throw std::runtime_error("engine loop failed");
    }
}

struct EndCase {
    // Becomes the suffix of the generated test name, where googletest accepts only letters, digits
    // and underscores.
    const char* name;
    bool fail;
    TaskOutcome::Kind kind;
    std::string error;
};

class JoinHandleEnds : public testing::TestWithParam<EndCase> {};

TEST_P(JoinHandleEnds, CarriesHowTheTaskEndedToEveryJoiner) {
    boost::asio::io_context io;
    auto [gate_tx, gate] = BoundedChannel<int>(1);
    JoinHandle handle = spawn(io.get_executor(), wait_then(std::move(gate), GetParam().fail));
    std::vector<TaskOutcome> outcomes;
    for (int joiner = 0; joiner < 2; ++joiner) {
        runtime_test::spawn(io, [&]() -> awaitable<void> { outcomes.push_back(co_await handle.join()); });
    }
    // Runs the task up to the gate and both joiners up to their wait. gate_tx is still alive, so
    // the gate has neither a value nor a close to deliver.
    settle(io);
    EXPECT_FALSE(handle.is_finished());
    EXPECT_TRUE(outcomes.empty());

    ASSERT_EQ(gate_tx.try_send(1), TrySendStatus::delivered);
    settle(io);
    EXPECT_TRUE(handle.is_finished());
    ASSERT_EQ(outcomes.size(), 2u);
    for (const TaskOutcome& outcome : outcomes) {
        EXPECT_EQ(outcome.kind, GetParam().kind);
        EXPECT_EQ(outcome.error, GetParam().error);
    }

    std::optional<TaskOutcome> late;
    runtime_test::spawn(io, [&]() -> awaitable<void> { late = co_await handle.join(); });
    settle(io);
    ASSERT_TRUE(late) << "joining a finished task completes at once";
    EXPECT_EQ(late->kind, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, JoinHandleEnds,
    testing::Values(EndCase{"completed", false, TaskOutcome::Kind::completed, ""},
                    EndCase{"failed", true, TaskOutcome::Kind::failed, "engine loop failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JoinHandle, JoinsATaskThatEndsOnAnotherThread) {
    boost::asio::thread_pool pool(2);
    auto [gate_tx, gate] = BoundedChannel<int>(1);
    JoinHandle handle = spawn(pool.get_executor(), wait_then(std::move(gate), true));
    // The value may arrive before or after join() starts waiting, and either order must give the
    // same outcome.
    std::thread opener([tx = std::move(gate_tx)]() mutable { tx.try_send(1); });
    TaskOutcome outcome = runtime_test::run_on_pool(pool, handle.join());
    opener.join();
    pool.join();
    EXPECT_FALSE(outcome.completed());
    EXPECT_EQ(outcome.error, "engine loop failed");
}

}  // namespace
