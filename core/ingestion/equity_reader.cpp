#include "core/ingestion/equity_reader.hpp"

#include "core/ingestion/account_frame.hpp"
#include "core/ingestion/reconnect_backoff.hpp"
#include "platform/log/log.hpp"

#include <chrono>

namespace brackwater::ingestion {
namespace {

namespace log = platform::log;
namespace net = platform::net;
using platform::runtime::SendStatus;

constexpr std::string_view kTarget = "brackwater::ingestion::equity_ws";

// One connection from connect to its end: a value when it ended cleanly (the peer closed, the
// stream ended, or the engine is gone), the error otherwise.
boost::asio::awaitable<platform::Result<void>> run_connection(WebSocketDialer& dialer, const std::string& subscription,
                                                              std::string_view coin,
                                                              platform::runtime::Sender<EngineEvent>& events) {
    auto connected = co_await dialer.connect();
    if (!connected) co_return connected.error();
    std::unique_ptr<net::WebSocketConnection> connection = std::move(connected).value();
    log::info(kTarget, "equity WebSocket connected");

    if (auto sent = co_await connection->send_text(subscription); !sent) co_return sent.error();
    for (;;) {
        // Pings are answered with their payload inside read.
        auto frame = co_await connection->read();
        if (!frame) co_return frame.error();
        switch (frame->kind) {
            case net::WsFrame::Kind::Close:
            case net::WsFrame::Kind::End: co_return platform::Result<void>{};
            case net::WsFrame::Kind::Binary: continue;
            case net::WsFrame::Kind::Text: break;
        }
        AccountFrame read = read_account_frame(frame->payload, coin);
        if (auto* invalid = std::get_if<AccountStateInvalid>(&read)) {
            log::warn(kTarget, "failed to parse clearinghouseState data", {{"error", invalid->error}});
        } else if (auto* equity = std::get_if<EngineEvent::Equity>(&read)) {
            EngineEvent event = *equity;
            if (co_await events.send(std::move(event)) == SendStatus::closed) co_return platform::Result<void>{};
        }
    }
}

}  // namespace

boost::asio::awaitable<platform::Result<std::unique_ptr<net::WebSocketConnection>>> UrlDialer::connect() {
    co_return co_await net::WebSocketConnection::connect(url_, options_);
}

boost::asio::awaitable<void> run_equity_ws(platform::runtime::Sender<EngineEvent> events,
                                           platform::crypto::Address user, std::string coin,
                                           std::shared_ptr<WebSocketDialer> dialer, TaskTime time) {
    const std::string subscription = account_subscription_text(user, coin);
    ReconnectBackoff backoff;
    for (;;) {
        const platform::Result<void> ended = co_await run_connection(*dialer, subscription, coin, events);
        if (ended) {
            log::warn(kTarget, "equity WebSocket disconnected, reconnecting");
            backoff.reset();
        } else {
            log::error(kTarget, "equity WebSocket error, reconnecting",
                       {{"error", ended.message()}, {"backoff_ms", backoff.ms()}});
            co_await time.sleeper->sleep(backoff.pause());
            backoff.grow();
        }
        if (events.is_closed()) {
            log::info(kTarget, "equity WebSocket shutting down (engine channel closed)");
            co_return;
        }
    }
}

}  // namespace brackwater::ingestion
