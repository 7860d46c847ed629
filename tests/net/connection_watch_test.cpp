// The watch of one connection on manual time, against a connection double that only records
// whether it was aborted.

#include "platform/net/connection_watch.hpp"

#include "platform/runtime/manual_time.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/io_thread.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

namespace platform::net {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;

class HeldConnection final : public WebSocketConnection {
public:
    boost::asio::awaitable<Result<void>> send_text(std::string) override { co_return Result<void>{}; }
    boost::asio::awaitable<Result<WsFrame>> read() override { co_return WsFrame{}; }
    boost::asio::awaitable<void> close() override { co_return; }
    void abort() override { aborted = true; }

    std::atomic<bool> aborted = false;
};

class ConnectionWatchTest : public ::testing::Test {
protected:
    // Runs `step` on the watch's thread, as the connection's owner would.
    template <class Step>
    void on_io(Step step) {
        io.run([](Step inner) -> boost::asio::awaitable<bool> {
            inner();
            co_return true;
        }(std::move(step)));
    }
    void advance_when_waiting(std::chrono::milliseconds duration) {
        ASSERT_TRUE(eventually([&] { return time.sleeping() == 1; }));
        time.advance(duration);
    }
    void start(WatchLimits limits) {
        watch.emplace(time, time, limits);
        loss = boost::asio::co_spawn(io.executor(), watch->run(connection, [this] { ++heartbeats; }),
                                     boost::asio::use_future);
    }
    void expect_aborted_by(ConnectionLoss::Kind kind, std::chrono::milliseconds lasted) {
        ASSERT_EQ(loss.wait_for(5s), std::future_status::ready);
        const ConnectionLoss found = loss.get();
        EXPECT_EQ(found.kind, kind);
        EXPECT_EQ(found.lasted, lasted);
        EXPECT_TRUE(connection.aborted);
    }

    runtime::ManualTime time;
    HeldConnection connection;
    std::atomic<int> heartbeats = 0;
    std::optional<ConnectionWatch> watch;
    std::future<ConnectionLoss> loss;
    test_support::IoThread io;  // last: stops before what the watch uses goes
};

TEST_F(ConnectionWatchTest, FramesKeepTheConnectionWhileHeartbeatsFallDueAndAStalledWriteEndsIt) {
    start(WatchLimits{35s, 10s, 15s});
    // A frame every 15 s keeps it for a minute, with a heartbeat every 15 s.
    for (int period = 1; period <= 4; ++period) {
        advance_when_waiting(15s);
        on_io([&] { watch->heard(); });
        ASSERT_TRUE(eventually([&] { return heartbeats == period; }));
    }
    EXPECT_FALSE(connection.aborted);

    // A write that never completes is found at the next wake-up, 15 s after it began.
    on_io([&] { watch->write_begun(); });
    advance_when_waiting(15s);
    expect_aborted_by(ConnectionLoss::Kind::stalled_write, 15s);
}

TEST_F(ConnectionWatchTest, WritesThatCompleteAndAPeerThatStaysSilentEndItAtTheSilenceLimit) {
    start(WatchLimits{35s, 10s, std::nullopt});
    on_io([&] {
        watch->write_begun();
        watch->write_ended();
    });
    advance_when_waiting(34s);
    EXPECT_EQ(loss.wait_for(0s), std::future_status::timeout);
    advance_when_waiting(1s);
    expect_aborted_by(ConnectionLoss::Kind::silence, 35s);
    EXPECT_EQ(heartbeats, 0);
}

}  // namespace
}  // namespace platform::net
