/*
 * Checks the schedule Interval keeps, on a hand-moved ManualTime and then on the real clock and
 * timer. A test spawns a tick, lets settle() run it until it finishes or sleeps, then advances
 * time to release the sleep. The last test checks how ManualTime itself wakes sleepers, which the
 * manual tests rest on.
 */
#include "platform/runtime/interval.hpp"

#include "platform/runtime/clock.hpp"
#include "platform/runtime/manual_time.hpp"
#include "tests/runtime/run_tasks.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using platform::runtime::Interval;
using platform::runtime::ManualTime;
using runtime_test::settle;
using runtime_test::spawn;
using TimePoint = Interval::TimePoint;

// Ticks the interval whenever the test asks, recording when each tick was due.
struct TickingTask {
    boost::asio::io_context io;
    ManualTime time;
    // ManualTime is both clock and sleeper, so one advance() moves the schedule and the wake-ups
    // together. It is declared first because interval and start are initialised from it.
    Interval interval{time, time, 100ms};
    TimePoint start = time.steady_now();
    std::vector<std::chrono::milliseconds> ticks;  // due instants, relative to the start

    // A tick already due is recorded before this returns. Otherwise the task stays suspended in io
    // and records its tick in a later settle(), once time has advanced far enough.
    void tick() {
        spawn(io, [this]() -> awaitable<void> {
            TimePoint due = co_await interval.tick();
            ticks.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(due - start));
        });
        settle(io);
    }
};

TEST(Interval, FirstTickIsImmediateAndTheNextWaitsAPeriod) {
    TickingTask task;
    task.tick();
    EXPECT_EQ(task.ticks, (std::vector<std::chrono::milliseconds>{0ms}));
    EXPECT_TRUE(task.time.sleeps().empty());

    task.tick();
    EXPECT_EQ(task.ticks.size(), 1u);
    EXPECT_EQ(task.time.sleeps(), (std::vector<ManualTime::Duration>{100ms}));
    task.time.advance(99ms);
    settle(task.io);
    EXPECT_EQ(task.ticks.size(), 1u);
    task.time.advance(1ms);
    settle(task.io);
    EXPECT_EQ(task.ticks, (std::vector<std::chrono::milliseconds>{0ms, 100ms}));
}

TEST(Interval, MissedTicksFireBackToBackUntilCaughtUp) {
    TickingTask task;
    task.tick();
    task.time.advance(350ms);  // the task was busy: ticks at 100, 200 and 300 are overdue
    for (int i = 0; i < 3; ++i) {
        task.tick();
    }
    EXPECT_EQ(task.ticks, (std::vector<std::chrono::milliseconds>{0ms, 100ms, 200ms, 300ms}));
    EXPECT_TRUE(task.time.sleeps().empty()) << "overdue ticks do not sleep";

    // The schedule still counts from the start: the next tick is due at 400 ms and the time is 350
    // ms, so the sleep is 50 ms, not a full period.
    task.tick();
    EXPECT_EQ(task.ticks.size(), 4u);
    EXPECT_EQ(task.time.sleeps(), (std::vector<ManualTime::Duration>{50ms})) << "back on schedule";
    task.time.advance(50ms);
    settle(task.io);
    EXPECT_EQ(task.ticks.back(), 400ms);
}

TEST(Interval, RunsOnTheRealClockAndTimer) {
    boost::asio::io_context io;
    platform::runtime::SystemClock clock;
    platform::runtime::TimerSleeper sleeper;
    TimePoint created = clock.steady_now();
    Interval interval(clock, sleeper, 2ms);
    std::vector<TimePoint> due;
    spawn(io, [&]() -> awaitable<void> {
        for (int i = 0; i < 3; ++i) {
            due.push_back(co_await interval.tick());
        }
    });
    io.run();
    ASSERT_EQ(due.size(), 3u);
    EXPECT_GE(due[0], created);
    // Exact equality holds only if each due time follows from the previous one; taken from the
    // clock at wake-up, it would include the timer's delay.
    EXPECT_EQ(due[1] - due[0], 2ms);
    EXPECT_EQ(due[2] - due[1], 2ms);
    EXPECT_GE(clock.steady_now(), due[2]);
}

TEST(ManualTime, WakesEachSleeperWhenItsOwnDeadlineComes) {
    boost::asio::io_context io;
    ManualTime time;
    std::vector<int> woke;
    for (int seconds : {4, 1, 2}) {
        // seconds is captured by value because the loop variable is gone when the coroutine
        // resumes.
        spawn(io, [&, seconds]() -> awaitable<void> {
            co_await time.sleep(std::chrono::seconds(seconds));
            woke.push_back(seconds);
        });
    }
    settle(io);
    EXPECT_EQ(time.sleeping(), 3u);
    std::int64_t wall_before = time.unix_micros();
    // The 2 s sleeper wakes exactly on its deadline, after the 1 s one, although they were started
    // in the order 4, 1, 2.
    time.advance(2s);
    settle(io);
    EXPECT_EQ(woke, (std::vector<int>{1, 2}));
    EXPECT_EQ(time.unix_micros() - wall_before, 2'000'000);
    time.advance(2s);
    settle(io);
    EXPECT_EQ(woke, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(time.sleeping(), 0u);
}

}  // namespace
