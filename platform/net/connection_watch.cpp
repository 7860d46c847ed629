/*
 * Decides when a WebSocket connection counts as dead and aborts it. The owner's calls only store
 * or clear timestamps; the loop in run tests them against the limits through loss_at, then sleeps
 * until the nearest deadline. Those calls do not wake the loop, so a new timestamp takes effect at
 * its next wake.
 */
#include "platform/net/connection_watch.hpp"

#include <algorithm>

namespace platform::net {
namespace {

std::chrono::milliseconds whole_ms(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration);
}

}  // namespace

ConnectionWatch::ConnectionWatch(const runtime::Clock& clock, runtime::Sleeper& sleeper, WatchLimits limits)
    : clock_(clock), sleeper_(sleeper), limits_(limits), last_heard_(clock.steady_now()) {}

void ConnectionWatch::heard() { last_heard_ = clock_.steady_now(); }

void ConnectionWatch::write_begun() { write_started_ = clock_.steady_now(); }

void ConnectionWatch::write_ended() { write_started_.reset(); }

std::optional<ConnectionLoss> ConnectionWatch::loss_at(TimePoint now) const {
    // Silence is tested first, so it is the loss reported when both limits have passed.
    if (now - last_heard_ >= limits_.silence) {
        return ConnectionLoss{ConnectionLoss::Kind::silence, whole_ms(now - last_heard_)};
    }
    if (write_started_ && now - *write_started_ >= limits_.write) {
        return ConnectionLoss{ConnectionLoss::Kind::stalled_write, whole_ms(now - *write_started_)};
    }
    return std::nullopt;
}

boost::asio::awaitable<ConnectionLoss> ConnectionWatch::run(WebSocketConnection& connection,
                                                            std::function<void()> heartbeat_due) {
    std::optional<TimePoint> next_heartbeat;
    if (limits_.heartbeat) next_heartbeat = clock_.steady_now() + *limits_.heartbeat;
    for (;;) {
        const TimePoint now = clock_.steady_now();
        if (auto loss = loss_at(now)) {
            connection.abort();
            co_return *loss;
        }
        if (next_heartbeat && now >= *next_heartbeat) {
            // Counted from now, not from the deadline just passed, so a late wake gives one
            // heartbeat and not a burst.
            next_heartbeat = now + *limits_.heartbeat;
            heartbeat_due();
        }
        // With silence at 30 s, a heartbeat of 10 s and nothing heard, the loop wakes at 10 s and
        // 20 s, and at 30 s returns the loss before another heartbeat.
        TimePoint wake = last_heard_ + limits_.silence;
        if (write_started_) wake = std::min(wake, *write_started_ + limits_.write);
        if (next_heartbeat) wake = std::min(wake, *next_heartbeat);
        co_await sleeper_.sleep(wake - now);
    }
}

}  // namespace platform::net
