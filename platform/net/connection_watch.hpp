#pragma once
// Liveness of one WebSocket connection whose peer may fall silent with TCP still up, or keep
// the socket up while its feed has stalled. The owner reports each frame that shows the feed
// alive (`heard`) and brackets each write; `run` aborts the connection once nothing has been
// heard for the silence limit or a write has been outstanding for the write limit, and tells the
// owner when its heartbeat falls due. Time comes from the injected clock and sleeper.
// Everything runs on the connection's strand.

#include "platform/net/websocket_client.hpp"
#include "platform/runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>

namespace platform::net {

struct WatchLimits {
    std::chrono::milliseconds silence;                   // nothing heard for this long: the peer is gone
    std::chrono::milliseconds write;                     // one write outstanding this long: the peer is gone
    std::optional<std::chrono::milliseconds> heartbeat;  // the owner's heartbeat period, if it sends one
};

struct ConnectionLoss {
    enum class Kind { silence, stalled_write };
    Kind kind = Kind::silence;
    std::chrono::milliseconds lasted{0};  // the silence, or how long the write was outstanding
};

class ConnectionWatch {
public:
    // Starts counting the silence now.
    ConnectionWatch(const runtime::Clock& clock, runtime::Sleeper& sleeper, WatchLimits limits);

    void heard();
    // A write that began while the watch sleeps is looked at when it wakes (at the latest at the
    // next heartbeat or silence deadline), so it may outlast the write limit by that much.
    void write_begun();
    void write_ended();

    // Returns the loss after aborting `connection`; ends only by cancellation otherwise.
    // `heartbeat_due` is called each heartbeat period (from the start).
    boost::asio::awaitable<ConnectionLoss> run(WebSocketConnection& connection, std::function<void()> heartbeat_due);

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    std::optional<ConnectionLoss> loss_at(TimePoint now) const;

    const runtime::Clock& clock_;
    runtime::Sleeper& sleeper_;
    const WatchLimits limits_;
    TimePoint last_heard_;
    std::optional<TimePoint> write_started_;
};

}  // namespace platform::net
