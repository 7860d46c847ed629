// The 100 ms timer on manual time.

#include "core/ingestion/timer.hpp"

#include "platform/log/capture.hpp"
#include "platform/runtime/join_handle.hpp"
#include "platform/runtime/manual_time.hpp"
#include "tests/ingestion/ingestion_test_support.hpp"
#include "tests/support/io_thread.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace brackwater::ingestion {
namespace {

using namespace std::chrono_literals;
using platform::runtime::ManualTime;
using test_support::eventually;

// Runs the timer task on a clock the test moves by hand and checks when ticks leave, which
// wall-clock time they carry and how the task ends. The fixture keeps the receiving end of the
// channel, so the test plays the engine: reading makes room, and dropping the receiver makes the
// next send fail. The task runs on the IO thread, so a test waits until it sleeps before moving
// the clock.
constexpr std::uint64_t kT0Us = ManualTime::default_unix_micros;

class TimerTest : public ::testing::Test {
protected:
    // The sender goes into the task and the receiver stays here, which is why resetting `rx` is
    // enough to look like an engine that has gone. One clock fills both places in TaskTime.
    void start(std::size_t capacity, std::shared_ptr<ManualTime> clock) {
        platform::runtime::BoundedChannel<EngineEvent> channel(capacity);
        rx.emplace(std::move(channel.receiver));
        task.emplace(platform::runtime::spawn(io.executor(), run_timer(std::move(channel.sender), TaskTime{clock, clock})));
    }
    void start(std::size_t capacity) { start(capacity, time); }

    // After a recorded failure it returns 0, which no test expects as a tick's time. An event of
    // another kind makes std::get throw.
    std::uint64_t next_tick() {
        auto event = ingestion_test::receive(*rx);
        if (!event) {
            ADD_FAILURE() << "no tick";
            return 0;
        }
        return std::get<EngineEvent::Tick>(event->value).ts_us;
    }
    // `sleeps` counts the sleeps since the start, the pending one included. Waiting for both
    // conditions ensures that the next advance wakes a sleep already registered.
    bool sleeping_after(std::size_t sleeps) {
        return eventually([&] { return time->sleeping() == 1 && time->sleeps().size() == sleeps; });
    }

    // The receiver goes first: the timer notices the closed channel at a send, and each advance of
    // 100 ms lets a sleeping timer reach one.
    void TearDown() override {
        if (!task) return;
        rx.reset();
        EXPECT_TRUE(eventually([&] {
            time->advance(100ms);
            return task->is_finished();
        }));
    }

    platform::log::Capture logs;
    test_support::IoThread io;
    std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
    std::optional<ingestion_test::EventReceiver> rx;
    std::optional<platform::runtime::JoinHandle> task;
};

TEST_F(TimerTest, TheFirstTickComesAtOnceAndTheNextOnesEveryHundredMilliseconds) {
    start(8);
    EXPECT_EQ(next_tick(), kT0Us);
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].message, "Timer task started (100ms interval)");
    EXPECT_EQ(logs.records()[0].target, "brackwater::ingestion::timer");

    // Tick n is stamped from the start, not from the tick before, so an error would add up: tick 3
    // must carry exactly 300,000 us more than kT0Us.
    for (std::uint64_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(sleeping_after(n));
        EXPECT_EQ(time->sleeps().back(), 100ms);
        time->advance(100ms);
        EXPECT_EQ(next_tick(), kT0Us + n * 100'000);
    }
}

TEST_F(TimerTest, TicksMissedWhileTheChannelWasFullFollowWithoutWaiting) {
    start(2);  // ticks 0 and 1 fill it; tick 2 waits in its send
    ASSERT_TRUE(sleeping_after(1));
    time->advance(100ms);
    ASSERT_TRUE(sleeping_after(2));
    time->advance(100ms);
    time->advance(250ms);  // the engine takes nothing for a while

    EXPECT_EQ(next_tick(), kT0Us);
    EXPECT_EQ(next_tick(), kT0Us + 100'000);
    next_tick();  // built at 200 ms or 450 ms, depending on when the timer woke
    // Ticks 3 and 4 fell due while the send waited: both built at once, at 450 ms.
    EXPECT_EQ(next_tick(), kT0Us + 450'000);
    EXPECT_EQ(next_tick(), kT0Us + 450'000);
    // Sleeps 1 and 2 came before ticks 1 and 2; the overdue ticks 3 and 4 took none. Tick 5 is due
    // at 500 ms and the clock stands at 450 ms, hence 50 ms.
    ASSERT_TRUE(sleeping_after(3));
    EXPECT_EQ(time->sleeps().back(), 50ms);  // back on the 100 ms grid
    EXPECT_EQ(rx->try_recv().status, platform::runtime::TryRecvStatus::empty);
}

TEST_F(TimerTest, AWallClockStepIsLoggedOnceAndTheTicksKeepTheirPace) {
    start(64);
    next_tick();
    // The cases run one after another on the same timer, each from where the last left the clock.
    // No `step_ms` means no warning: a suspend is not a step, and 2 s is too small to report.
    const struct {
        const char* what;
        std::function<void()> move;
        std::optional<std::string> step_ms;
    } cases[] = {
        {"back a minute", [&] { time->set_unix_micros(time->unix_micros() - 60'000'000); }, "-60000"},
        {"forward an hour", [&] { time->set_unix_micros(time->unix_micros() + 3'600'000'000); }, "3600000"},
        {"a suspend of an hour", [&] { time->suspend(std::chrono::hours(1)); }, std::nullopt},
        {"back by NTP's 2 s", [&] { time->set_unix_micros(time->unix_micros() - 2'000'000); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logs.clear();
        c.move();
        const std::uint64_t wall_after = static_cast<std::uint64_t>(time->unix_micros());
        for (int n = 1; n <= 3; ++n) {
            ASSERT_TRUE(sleeping_after(time->sleeps().size()));
            EXPECT_EQ(time->sleeps().back(), 100ms);
            time->advance(100ms);
            EXPECT_EQ(next_tick(), wall_after + static_cast<std::uint64_t>(n) * 100'000);
        }
        // Three ticks followed the move, so a count of one also shows that the later ticks did not
        // report the same step again.
        const auto warned = logs.with_message("wall clock stepped; the engine's pacing goes on by the monotonic clock");
        ASSERT_EQ(warned.size(), c.step_ms ? 1u : 0u);
        if (c.step_ms) {
            EXPECT_EQ(warned[0].level, platform::log::Level::Warn);
            EXPECT_EQ(warned[0].field("step_ms"), *c.step_ms);
        }
    }
}

TEST_F(TimerTest, TheTimerEndsSilentlyAtTheFirstSendAfterTheEngineIsGone) {
    start(8);
    next_tick();
    ASSERT_TRUE(sleeping_after(1));
    rx.reset();
    time->advance(100ms);
    ASSERT_TRUE(eventually([&] { return task->is_finished(); }));
    EXPECT_TRUE(io.run(task->join()).completed());
    EXPECT_EQ(logs.records().size(), 1u);  // the start line only
    EXPECT_EQ(time->sleeps().size(), 1u);
}

TEST_F(TimerTest, AWallClockBeforeTheEpochStopsTheTimer) {
    auto before_epoch = std::make_shared<ManualTime>(-1);
    // This task has a clock of its own, which TearDown's advances of `time` do not move, so it has
    // to end by itself.
    start(8, before_epoch);
    const auto outcome = io.run(task->join());
    EXPECT_FALSE(outcome.completed());
    EXPECT_EQ(outcome.error, "system clock before epoch");
}

}  // namespace
}  // namespace brackwater::ingestion
