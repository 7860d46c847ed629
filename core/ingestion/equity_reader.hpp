#pragma once
// The account-equity feed over a WebSocket connection of its own: one "clearinghouseState"
// subscription, one Equity event per account state that shows a positive equity. It sends no
// heartbeat; a connection that brought no readable account state for the silence limit is
// aborted, like a stalled write (other frames, such as errors, acknowledgements or account states
// that do not read, show only the socket up). A connection whose account states kept coming for
// 30 s and that ended cleanly reconnects at once with the delay back at 1 s; any other end waits
// the delay first (1 s doubling to 30 s), so that a peer that ends every connection early, with
// an error message, after one account state or without a word, is not hammered.

#include "core/ingestion/events.hpp"
#include "core/ingestion/task_time.hpp"
#include "platform/crypto/address.hpp"
#include "platform/net/connection_watch.hpp"
#include "platform/net/websocket_client.hpp"
#include "platform/result/result.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/rate_window.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace brackwater::ingestion {

// Opens one WebSocket connection to the account-state endpoint.
class WebSocketDialer {
public:
    virtual ~WebSocketDialer() = default;
    virtual boost::asio::awaitable<platform::Result<std::unique_ptr<platform::net::WebSocketConnection>>> connect() = 0;
};

// Connects to `url`, each time after taking a place in `opens` (waiting on `time` for one),
// the allowance of new connections it shares with the application's other streams (none: not
// limited). The first connection, made at the engine's start, takes a free place but never waits.
class UrlDialer final : public WebSocketDialer {
public:
    UrlDialer(std::string url, platform::net::WsOptions options, std::shared_ptr<platform::runtime::RateWindow> opens,
              TaskTime time)
        : url_(std::move(url)), options_(std::move(options)), opens_(std::move(opens)), time_(std::move(time)) {}
    boost::asio::awaitable<platform::Result<std::unique_ptr<platform::net::WebSocketConnection>>> connect() override;

private:
    std::string url_;
    platform::net::WsOptions options_;
    std::shared_ptr<platform::runtime::RateWindow> opens_;
    TaskTime time_;
    bool first_ = true;
};

// Runs until the engine is found gone between connections, or until cancelled. `limits` has
// no heartbeat.
boost::asio::awaitable<void> run_equity_ws(platform::runtime::Sender<EngineEvent> events,
                                           platform::crypto::Address user, std::string coin,
                                           std::shared_ptr<WebSocketDialer> dialer, TaskTime time,
                                           platform::net::WatchLimits limits);

}  // namespace brackwater::ingestion
