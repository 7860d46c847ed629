/*
 * Tests starting, stopping and watching an engine through the commands, with a small coroutine in
 * place of the real engine. start_bot reaches the start function given in the context, which
 * spawns that coroutine and returns a handle holding the sending end of its command channel. What
 * the coroutine receives, and how many have ended, is kept in one shared FakeEngines object that
 * the tests read from their own thread. The tests set its switches before the start they should
 * affect, and wait for the count of ended engines before relying on an engine being gone.
 */
#include "platform/log/capture.hpp"
#include "tests/commands/command_fixture.hpp"
#include "tests/support/fake_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace command_tests;
using tarnwell::EngineCommand;

namespace {

// A stand-in engine task: reads its commands until a stop or a closed channel, or throws
// when asked to.
struct FakeEngines {
    // Guards `received`, which grows on the I/O thread while the test thread may be reading it.
    std::mutex mutex;
    // One list for each engine that was started, in order of start; refused and failed starts add
    // none.
    std::vector<std::vector<EngineCommand>> received;
    // Counts normal ends and crashes alike, so it can be compared with the number of engines
    // started.
    std::atomic<int> ended{0};
    // Works once: the start that fails because of it also clears it.
    bool fail_next_start = false;
    // Copied into an engine when it is spawned, so a later change does not affect one already
    // running.
    bool crash_on_signal_only = false;
    // When set, each start waits for a value on it, as a start waits on the exchange.
    std::optional<platform::runtime::Receiver<int>> start_gate;
    // Counts only starts that found a gate, and never goes down; a second gated start is awaited
    // as 2.
    std::atomic<int> starts_under_way{0};
};

// The parameters are taken by value so that the coroutine frame owns them; the task runs on after
// the function that spawned it has returned.
boost::asio::awaitable<void> fake_engine_task(platform::runtime::Receiver<EngineCommand> commands,
                                              std::shared_ptr<FakeEngines> engines, std::size_t index,
                                              bool crash_on_signal_only) {
    for (;;) {
        auto command = co_await commands.recv();
        if (!command) break;
        {
            // The lock is released before the loop comes back to co_await, so it is never held
            // while the coroutine is suspended.
            std::lock_guard lock(engines->mutex);
            engines->received[index].push_back(*command);
        }
        // Tested after the command was recorded, so Stop appears as the last entry of the list,
        // and before the crash switch, so a stop still ends the engine normally.
        if (*command == EngineCommand::Stop) break;
        if (crash_on_signal_only) {
            // Counted here because the throw skips the increment after the loop; without it
            // TearDown would wait in vain for this engine.
            ++engines->ended;
            throw std::runtime_error("engine loop failed");
        }
    }
    ++engines->ended;
}

class EngineCommands : public CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        tarnwell::commands::CommandContext context;
        context.start_engine = [this, engines = engines](std::string coin, double leverage)
            -> boost::asio::awaitable<platform::Result<tarnwell::StartedEngine>> {
            (void)leverage;
            // The received value is ignored; it only lets the start go on. The gate comes before
            // the failure switch, so a gated start waits even if it is going to fail.
            if (engines->start_gate) {
                ++engines->starts_under_way;
                (void)co_await engines->start_gate->recv();
            }
            if (engines->fail_next_start) {
                engines->fail_next_start = false;
                co_return platform::make_error("coin 'NOPE' not found in Hyperliquid perp universe");
            }
            platform::runtime::BoundedChannel<EngineCommand> channel(tarnwell::engine_command_capacity);
            std::size_t index = 0;
            {
                // The list is added before the task is spawned, so received[index] exists when the
                // first command arrives. The task keeps an index and not a reference, because a
                // later emplace_back may move the lists.
                std::lock_guard lock(engines->mutex);
                index = engines->received.size();
                engines->received.emplace_back();
            }
            // The receiver goes to the task and the sender to the handle, so the commands sent
            // through the handle are the ones recorded under this index.
            auto task = platform::runtime::spawn(
                io.executor(), fake_engine_task(std::move(channel.receiver), engines, index,
                                                engines->crash_on_signal_only));
            tarnwell::EngineHandle handle{coin, std::chrono::steady_clock::now(), std::move(channel.sender),
                                          snapshots.publisher.subscribe(), false};
            co_return tarnwell::StartedEngine{std::move(handle), std::move(task)};
        };
        register_table(std::move(context));
    }

    // Every engine is stopped and has ended, and its watcher has had its turn, so no task
    // outlives the test.
    void TearDown() override {
        // Some tests leave their last engine running on purpose, so it is stopped here.
        if (status()["running"].get<bool>()) {
            EXPECT_EQ(call("stop_bot").text, "null");
        }
        EXPECT_TRUE(test_support::eventually([&] { return started() == engines->ended; }));
        EXPECT_FALSE(status()["running"].get<bool>());
        // An engine adds to `ended` just before its coroutine finishes, so equal counts do not yet
        // mean that its watcher has run.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CommandFixture::TearDown();
    }

    int started() {
        std::lock_guard lock(engines->mutex);
        return static_cast<int>(engines->received.size());
    }

    Json status() { return call("get_status").json(); }

    std::shared_ptr<FakeEngines> engines = std::make_shared<FakeEngines>();
    platform::runtime::LatestValue<brackwater::EngineSnapshot> snapshots =
        platform::runtime::make_latest(brackwater::EngineSnapshot{});
};

TEST_F(EngineCommands, LeverageBounds) {
    struct Case {
        Json leverage;
        const char* error;  // empty: accepted
    };
    // Both bounds are inclusive, as 1 and 200 are accepted. The error prints the number as it was
    // sent, so 250 has no added ".0" and 1000000 no exponent.
    const Case cases[] = {
        {0.99, "invalid leverage: 0.99 (must be 1-200)"},
        {200.5, "invalid leverage: 200.5 (must be 1-200)"},
        {250, "invalid leverage: 250 (must be 1-200)"},
        {0.5, "invalid leverage: 0.5 (must be 1-200)"},
        {1000000, "invalid leverage: 1000000 (must be 1-200)"},
        {-3, "invalid leverage: -3 (must be 1-200)"},
        {1, ""},
        {200, ""},
    };
    for (const Case& c : cases) {
        const Answer answer = call("start_bot", {{"coin", "BTC"}, {"maxLeverage", c.leverage}});
        if (*c.error != '\0') {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.text, c.error);
            EXPECT_FALSE(status()["running"].get<bool>());
        } else {
            EXPECT_EQ(answer.text, "null") << c.leverage;
            // Empties the slot again; otherwise the next accepted row would be answered with
            // "engine is already running".
            EXPECT_EQ(call("stop_bot").text, "null");
        }
    }
    // Only the rows with 1 and 200 reached the start function.
    EXPECT_EQ(engines->received.size(), 2u);
}

TEST_F(EngineCommands, StatusFollowsTheSlot) {
    EXPECT_EQ(call("get_status").text, R"({"running":false,"signal_only":false,"coin":"","uptime_secs":0})");
    EXPECT_EQ(call("stop_bot").text, "engine is not running");
    EXPECT_EQ(call("set_signal_only", {{"enabled", true}}).text, "engine is not running");

    ASSERT_EQ(call("start_bot", {{"coin", "xyz:ABC"}, {"maxLeverage", 10}}).text, "null");
    EXPECT_EQ(call("get_status").text, R"({"running":true,"signal_only":false,"coin":"xyz:ABC","uptime_secs":0})");
    EXPECT_EQ(call("start_bot", {{"coin", "ETH"}, {"maxLeverage", 10}}).text, "engine is already running");
    EXPECT_EQ(status()["coin"], "xyz:ABC");

    EXPECT_EQ(call("set_signal_only", {{"enabled", true}}).text, "null");
    EXPECT_TRUE(status()["signal_only"].get<bool>());
    // Switching on what is already on is passed to the engine again, which is why SignalOnlyOn is
    // expected twice below.
    EXPECT_EQ(call("set_signal_only", {{"enabled", true}}).text, "null");
    EXPECT_EQ(call("set_signal_only", {{"enabled", false}}).text, "null");
    EXPECT_EQ(call("get_live_snapshot").json()["position_state"], "no_position");

    EXPECT_EQ(call("stop_bot").text, "null");
    EXPECT_FALSE(status()["running"].get<bool>());  // at once, whether or not the engine has ended
    EXPECT_EQ(call("get_live_snapshot").text, "null");
    // The reply to stop_bot does not wait for the engine, so the list is read only after the
    // engine has ended.
    ASSERT_TRUE(test_support::eventually([&] { return engines->ended == 1; }));
    std::lock_guard lock(engines->mutex);
    EXPECT_EQ(engines->received[0], (std::vector<EngineCommand>{EngineCommand::SignalOnlyOn,
                                                                EngineCommand::SignalOnlyOn,
                                                                EngineCommand::SignalOnlyOff, EngineCommand::Stop}));
}

TEST_F(EngineCommands, FailedStartLeavesTheSlotEmpty) {
    engines->fail_next_start = true;
    EXPECT_EQ(call("start_bot", {{"coin", "NOPE"}, {"maxLeverage", 5}}).text,
              "failed to start engine: coin 'NOPE' not found in Hyperliquid perp universe");
    EXPECT_FALSE(status()["running"].get<bool>());
    // The failure switch has cleared itself, so this start goes through; a slot still held by the
    // failed one would refuse it.
    EXPECT_EQ(call("start_bot", {{"coin", "BTC"}, {"maxLeverage", 5}}).text, "null");
    EXPECT_TRUE(status()["running"].get<bool>());
}

TEST_F(EngineCommands, NewEngineSurvivesTheOldWatcher) {
    // Each round leaves a watcher that may run after a newer engine has taken the slot. A watcher
    // that emptied the slot without regard to whose engine is in it would remove SOL; twenty
    // rounds give that more chances to show.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(call("start_bot", {{"coin", "BTC"}, {"maxLeverage", 5}}).text, "null");
        ASSERT_EQ(call("stop_bot").text, "null");
    }
    ASSERT_EQ(call("start_bot", {{"coin", "SOL"}, {"maxLeverage", 5}}).text, "null");
    ASSERT_TRUE(test_support::eventually([&] { return engines->ended == 20; }));
    // Every old watcher has had its turn at the slot by now; the newest engine stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(status()["running"].get<bool>());
    EXPECT_EQ(status()["coin"], "SOL");
}

// A start waiting on a silent exchange holds the slot for seconds. The reads answer at once
// with what holds while it runs (no engine yet); the commands still wait for it, so a stop
// sent during the start stops the engine that start produced.
TEST_F(EngineCommands, ReadsAnswerAtOnceWhileAStartWaits) {
    using namespace std::chrono_literals;
    platform::runtime::BoundedChannel<int> gate(2);
    engines->start_gate.emplace(std::move(gate.receiver));

    auto start = send("start_bot", {{"coin", "ETH"}, {"maxLeverage", 5}});
    // The start must have reached the gate before the other calls are sent, or they could run
    // ahead of it.
    ASSERT_TRUE(test_support::eventually([&] { return engines->starts_under_way == 1; }));
    auto status_during = send("get_status");
    auto snapshot_during = send("get_live_snapshot");
    auto stop_during = send("stop_bot");
    // The gate is still shut, so a read queued behind the start would run out of its two seconds
    // and give "<no answer>".
    EXPECT_EQ(answer(status_during, 2s).text, R"({"running":false,"signal_only":false,"coin":"","uptime_secs":0})");
    EXPECT_EQ(answer(snapshot_during, 2s).text, "null");
    EXPECT_EQ(stop_during.wait_for(100ms), std::future_status::timeout);

    ASSERT_EQ(gate.sender.try_send(1), platform::runtime::TrySendStatus::delivered);
    EXPECT_EQ(answer(start).text, "null");
    // "null" shows that the stop ran after the start had filled the slot; run earlier, it would
    // have answered "engine is not running".
    EXPECT_EQ(answer(stop_during).text, "null");
    EXPECT_FALSE(status()["running"].get<bool>());
    ASSERT_TRUE(test_support::eventually([&] { return engines->ended == 1; }));

    // The next start is seen once it has ended, by both reads.
    auto next = send("start_bot", {{"coin", "SOL"}, {"maxLeverage", 5}});
    ASSERT_TRUE(test_support::eventually([&] { return engines->starts_under_way == 2; }));
    EXPECT_FALSE(status()["running"].get<bool>());
    ASSERT_EQ(gate.sender.try_send(1), platform::runtime::TrySendStatus::delivered);
    EXPECT_EQ(answer(next).text, "null");
    EXPECT_EQ(status()["coin"], "SOL");
    EXPECT_EQ(call("get_live_snapshot").json()["position_state"], "no_position");
}

TEST_F(EngineCommands, AnEndedEngineIsRemovedByItsWatcher) {
    platform::log::Capture capture;
    // Set before start_bot, because the engine takes its copy of the switch when it is spawned.
    engines->crash_on_signal_only = true;
    ASSERT_EQ(call("start_bot", {{"coin", "BTC"}, {"maxLeverage", 5}}).text, "null");
    EXPECT_EQ(call("set_signal_only", {{"enabled", true}}).text, "null");
    // No stop was sent, so an empty slot here is the watcher's doing.
    ASSERT_TRUE(test_support::eventually([&] { return !status()["running"].get<bool>(); }));
    const auto errors = capture.with_message("engine task ended abnormally");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, platform::log::Level::Error);
    EXPECT_EQ(errors[0].field("error"), "engine loop failed");
}

}  // namespace
