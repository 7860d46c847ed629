/*
 * Runs the engine task on an I/O thread over bounded channels and checks in what order it takes
 * its input, how it ends and what it logs. A test moves the engine and the receiving ends into
 * run_engine and keeps the senders, a snapshot reader and the join handle in a Running; it then
 * feeds the task and joins it. The log capture is the main witness, so a test that runs the task
 * more than once clears it between runs. The tests of a stop with an order in flight share a
 * manual clock and an order list with the task, so a limit of seconds is reached without waiting
 * for it.
 */
#include "app/engine_task/run_engine.hpp"
#include "platform/log/capture.hpp"
#include "platform/runtime/manual_time.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/io_thread.hpp"

#include <gtest/gtest.h>

using namespace tarnwell;
using brackwater::EngineEvent;

namespace {

// Nothing is in flight in this engine, so a stop ends its task at once, without the message about
// waiting for orders.
std::unique_ptr<brackwater::Engine> idle_engine() {
    brackwater::OrderManagerSettings settings;
    settings.coin = "BTC";
    settings.size_decimals = 5;
    settings.max_price_decimals = 1;
    return std::make_unique<brackwater::Engine>(brackwater::EngineConfig{}, false,
                                                brackwater::OrderManager(settings), std::nullopt, "BTC");
}

// An entry the exchange has taken, its fill not yet handled; the engine's clock is `time`.
std::unique_ptr<brackwater::Engine> engine_with_entry_in_flight(std::shared_ptr<platform::runtime::ManualTime> time) {
    brackwater::OrderManagerSettings settings;
    settings.coin = "BTC";
    settings.size_decimals = 5;
    settings.max_price_decimals = 1;
    // The caller keeps the other reference: advancing it there moves the engine's time too.
    settings.clock = time;
    auto engine = std::make_unique<brackwater::Engine>(brackwater::EngineConfig{}, false,
                                                       brackwater::OrderManager(settings), std::nullopt, "BTC");
    brackwater::OrderIntent::Enter enter;
    enter.price = 100.0;
    enter.size = 0.5;
    // The order of these two calls matters: the intent creates the pending entry, and only then
    // can it be marked as sent, which leaves it waiting for its fill.
    engine->order_manager().handle_intent(brackwater::OrderIntent(enter), engine->steady_now());
    engine->order_manager().mark_entry_sent();
    return engine;
}

class EngineTask : public ::testing::Test {
protected:
    // The test's ends of the channels. Destroying a sender closes its channel and shuts the engine
    // down, so a Running has to live as long as the engine should run.
    struct Running {
        platform::runtime::Sender<EngineEvent> events;
        platform::runtime::Sender<EngineCommand> commands;
        platform::runtime::LatestReader<brackwater::EngineSnapshot> snapshots;
        platform::runtime::JoinHandle task;
    };

    // The engine task over fresh channels; `before` runs on the senders before the task starts.
    template <typename Before>
    Running run(Before before) {
        auto engine = idle_engine();
        // Subscribed while the engine is still at hand; the spawn below moves it into the task.
        auto snapshots = engine->subscribe_snapshots();
        platform::runtime::BoundedChannel<EngineEvent> events(1024);
        platform::runtime::BoundedChannel<EngineCommand> commands(engine_command_capacity);
        Running running{std::move(events.sender), std::move(commands.sender), std::move(snapshots),
                        platform::runtime::JoinHandle(nullptr)};
        // Called before the spawn, so whatever it queues or closes is in place when the task first
        // looks at its channels. The join handle is still empty at this point.
        before(running);
        running.task = platform::runtime::spawn(
            io.executor(),
            engine_task::run_engine(std::move(engine), std::move(events.receiver), std::move(commands.receiver),
                                    engine_task::StopSettling{}));
        return running;
    }

    // The engine task over an engine with an entry in flight, a stop already queued.
    Running stopped_with_entry_in_flight() {
        auto engine = engine_with_entry_in_flight(time);
        // Read now, because the engine is out of reach once the task owns it. The entry handled in
        // the builder makes pending_entry() safe to dereference.
        entry_cloid = brackwater::ClientOrderId::from_order_id(engine->order_manager().pending_entry()->order_id).text();
        auto snapshots = engine->subscribe_snapshots();
        platform::runtime::BoundedChannel<EngineEvent> events(1024);
        platform::runtime::BoundedChannel<EngineCommand> commands(engine_command_capacity);
        Running running{std::move(events.sender), std::move(commands.sender), std::move(snapshots),
                        platform::runtime::JoinHandle(nullptr)};
        // Queued ahead of the spawn, so the task meets the stop before it can see a tick or a
        // fill.
        send(running.commands, EngineCommand::Stop);
        running.task = platform::runtime::spawn(
            io.executor(), engine_task::run_engine(std::move(engine), std::move(events.receiver),
                                                   std::move(commands.receiver),
                                                   {.orders = orders, .limit = std::chrono::seconds(2)}));
        return running;
    }

    // The stop is taken and the task waits for the entry's fill.
    bool settling() { return !capture.with_message("stop waits for the orders in flight").empty(); }

    // `elapsed` later on the engine's clock, the 100 ms tick.
    static void tick_after(Running& running, platform::runtime::ManualTime& time, std::chrono::milliseconds elapsed) {
        // The clock moves first, so the tick carries the new time and the task, on its own thread,
        // cannot handle it against the old one.
        time.advance(elapsed);
        const auto now = static_cast<std::uint64_t>(time.unix_micros());
        ASSERT_EQ(running.events.try_send(EngineEvent(EngineEvent::Tick{now})),
                  platform::runtime::TrySendStatus::delivered);
    }

    void send(platform::runtime::Sender<EngineCommand>& commands, EngineCommand command) {
        // A failed ASSERT returns from this helper only; the test that called it goes on.
        ASSERT_EQ(commands.try_send(command), platform::runtime::TrySendStatus::delivered);
    }

    std::vector<std::string> task_messages() {
        std::vector<std::string> list;
        for (const auto& record : capture.records()) {
            // Records of the engine itself, such as "entry fully filled", come under another
            // target and stay out of the list, so tests can compare it exactly.
            if (record.target == "tarnwell_app::engine_task") list.push_back(record.message);
        }
        return list;
    }

    // Declared before io and therefore destroyed after it.
    platform::log::Capture capture;
    test_support::IoThread io;
    std::shared_ptr<platform::runtime::ManualTime> time = std::make_shared<platform::runtime::ManualTime>();
    std::shared_ptr<OrdersInFlight> orders = std::make_shared<OrdersInFlight>();
    std::string entry_cloid;
};

TEST_F(EngineTask, AQueuedStopIsTakenBeforeTheClosedChannel) {
    // The queued stop and the closed channel are both ready when the task starts, so a wrong
    // choice between them might show only in some runs; hence the repetition.
    for (int round = 0; round < 50; ++round) {
        capture.clear();
        // The handle queues the stop and goes at once, as stop_bot does.
        auto running = run([&](Running& r) {
            // The local takes over the sender and dies when the lambda returns, which closes the
            // channel with one Stop still in it.
            send(r.commands, EngineCommand::Stop);
            auto dropped = std::move(r.commands);
        });
        EXPECT_TRUE(io.run(running.task.join()).completed());
        ASSERT_EQ(task_messages(), (std::vector<std::string>{"stop command received", "engine shut down cleanly"}))
            << "round " << round;
    }
}

TEST_F(EngineTask, EventsAreHandledInOrderUntilTheStop) {
    auto running = run([&](Running& r) {
        // Each candle's snapshot is stamped with the time of the tick before it.
        for (std::uint64_t t = 1; t <= 10; ++t) {
            ASSERT_EQ(r.events.try_send(EngineEvent(EngineEvent::Tick{t})), platform::runtime::TrySendStatus::delivered);
            ASSERT_EQ(r.events.try_send(EngineEvent(EngineEvent::CandleClosed{t, 100.0, 0})),
                      platform::runtime::TrySendStatus::delivered);
        }
    });
    // Commands and events travel on separate channels with no order between them. Waiting for the
    // last candle's snapshot keeps the Stop from overtaking events.
    ASSERT_TRUE(test_support::eventually([&] { return running.snapshots.value().timestamp == 10; }));
    send(running.commands, EngineCommand::SignalOnlyOn);
    send(running.commands, EngineCommand::SignalOnlyOn);
    send(running.commands, EngineCommand::Stop);
    EXPECT_TRUE(io.run(running.task.join()).completed());

    const auto changed = capture.with_message("signal_only mode changed");
    // Two equal commands give two records: switching on what is already on is logged again.
    ASSERT_EQ(changed.size(), 2u);
    for (const auto& record : changed) EXPECT_EQ(record.field("signal_only"), "true");
    EXPECT_EQ(task_messages(), (std::vector<std::string>{"stop command received", "engine shut down cleanly"}));
    // Every send fails once the task has ended; the last snapshot stays readable.
    EXPECT_TRUE(running.commands.is_closed());
    EXPECT_TRUE(running.events.is_closed());
    EXPECT_EQ(running.snapshots.value().timestamp, 10u);
    EXPECT_TRUE(running.snapshots.is_closed());
}

TEST_F(EngineTask, ClosedChannelsShutTheEngineDown) {
    // Only the event sender goes; the command sender stays in Running, so the message shows which
    // channel ended the task. The second half does the reverse.
    auto feeders_gone = run([&](Running& r) { auto dropped = std::move(r.events); });
    EXPECT_TRUE(io.run(feeders_gone.task.join()).completed());
    EXPECT_EQ(task_messages(),
              (std::vector<std::string>{"event channel closed, shutting down engine", "engine shut down cleanly"}));

    capture.clear();
    auto handle_gone = run([&](Running& r) { auto dropped = std::move(r.commands); });
    EXPECT_TRUE(io.run(handle_gone.task.join()).completed());
    EXPECT_EQ(task_messages(),
              (std::vector<std::string>{"command channel closed, shutting down engine", "engine shut down cleanly"}));
}

// The stop comes while the entry's fill is on its way: the fill is still applied.
TEST_F(EngineTask, AStopWaitsForTheFillOfAnOrderInFlight) {
    auto running = stopped_with_entry_in_flight();
    // The clock may move only once the task is waiting, so that the 1900 ms fall inside the wait
    // and under its limit of 2000 ms.
    ASSERT_TRUE(test_support::eventually([&] { return settling(); }));
    tick_after(running, *time, std::chrono::milliseconds(1900));
    const brackwater::OrderEvent fill(
        brackwater::OrderEvent::EntryFilled{1, 100.0, 0.5, 1'700'000'000'000'000, brackwater::Direction::Long});
    ASSERT_EQ(running.events.try_send(EngineEvent(EngineEvent::Order{fill})),
              platform::runtime::TrySendStatus::delivered);
    EXPECT_TRUE(io.run(running.task.join()).completed());

    EXPECT_EQ(task_messages(), (std::vector<std::string>{"stop command received", "stop waits for the orders in flight",
                                                         "engine shut down cleanly"}));
    // Shows that the fill reached the order manager: its size of 0.5 is the whole entry.
    EXPECT_EQ(capture.with_message("entry fully filled").size(), 1u);
    EXPECT_TRUE(orders->list().empty());
}

// No fill within the limit: the order is named, once, and the task ends.
TEST_F(EngineTask, AnOrderStillInFlightAtTheLimitIsNamed) {
    auto running = stopped_with_entry_in_flight();
    ASSERT_TRUE(test_support::eventually([&] { return settling(); }));
    // 1999 + 1 = 2000 ms, exactly the limit: reaching it is enough, it need not be passed.
    tick_after(running, *time, std::chrono::milliseconds(1999));
    tick_after(running, *time, std::chrono::milliseconds(1));
    EXPECT_TRUE(io.run(running.task.join()).completed());

    std::vector<platform::log::Record> named;
    // Searches the records of every target, so an extra error from elsewhere would fail the count
    // below.
    for (const auto& record : capture.records()) {
        if (record.level == platform::log::Level::Error) named.push_back(record);
    }
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].field("cloid"), entry_cloid);
    EXPECT_EQ(named[0].field("order"), "entry");
    EXPECT_EQ(named[0].field("awaiting"), "fill");
    EXPECT_EQ(task_messages().back(), "engine shut down cleanly");
    EXPECT_TRUE(orders->list().empty());
}

}  // namespace
