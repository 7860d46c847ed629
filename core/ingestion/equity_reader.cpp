/*
 * Keeps the engine supplied with account equity over a WebSocket that is replaced whenever it
 * ends. run_equity_ws loops over connections: run_connection dials, then races subscribe_and_read
 * against a ConnectionWatch that shares its socket, and the first of them to finish ends the
 * connection. The outcome and the Delivery record of when account states came then decide whether
 * the next dial follows at once or after the backoff. The loop leaves on cancellation, or when it
 * finds the event channel closed at the end of a round.
 */
#include "core/ingestion/equity_reader.hpp"

#include "core/ingestion/account_frame.hpp"
#include "core/ingestion/reconnect_backoff.hpp"
#include "platform/log/log.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <optional>

namespace brackwater::ingestion {
namespace {

namespace log = platform::log;
namespace net = platform::net;
using namespace boost::asio::experimental::awaitable_operators;
using platform::runtime::SendStatus;

constexpr std::string_view kTarget = "brackwater::ingestion::equity_ws";
// Account states that kept coming this long show a connection that worked.
constexpr std::chrono::seconds kSteadyAfter{30};

// When the connection's first and latest account states arrived.
struct Delivery {
    std::optional<std::chrono::steady_clock::time_point> first;
    std::optional<std::chrono::steady_clock::time_point> last;

    // Sets both times on the first call and moves only `last` afterwards, so the two are either
    // both empty or both set. steady() relies on this when it tests `first` alone before reading
    // `last`.
    void arrived(std::chrono::steady_clock::time_point now) {
        if (!first) first = now;
        last = now;
    }
    bool any() const { return first.has_value(); }
    // Measures from the first account state to the latest, not the life of the connection. States
    // at 5 s and 35 s make it steady; a single state gives a span of zero and does not, however
    // long the socket stayed open.
    bool steady() const { return first && *last - *first >= kSteadyAfter; }
};

// What one connection has to work with.
struct Connection {
    // The references point into run_connection's frame or its caller's, so a Connection must not
    // outlive the race it is made for.
    net::WebSocketConnection& socket;
    net::ConnectionWatch& watch;
    const std::string& subscription;
    std::string_view coin;
    platform::runtime::Sender<EngineEvent>& events;
    const platform::runtime::Clock& clock;
    Delivery delivery;
};

// Subscribes and reads until the connection ends: a value when it ended cleanly (the peer
// closed, the stream ended, or the engine is gone), the error otherwise.
boost::asio::awaitable<platform::Result<void>> subscribe_and_read(Connection& c) {
    // The write counts as outstanding between these two calls, which lets the watch end a
    // connection whose send never completes. write_ended comes before the result is tested, so a
    // failed send is not left marked as outstanding.
    c.watch.write_begun();
    auto sent = co_await c.socket.send_text(c.subscription);
    c.watch.write_ended();
    if (!sent) co_return sent.error();
    for (;;) {
        // Pings are answered with their payload inside read.
        auto frame = co_await c.socket.read();
        if (!frame) co_return frame.error();
        switch (frame->kind) {
            case net::WsFrame::Kind::Close:
            case net::WsFrame::Kind::End: co_return platform::Result<void>{};
            // `continue` goes on to the next read, while the `break` below leaves only the switch,
            // so text frames alone reach the parser.
            case net::WsFrame::Kind::Binary: continue;
            case net::WsFrame::Kind::Text: break;
        }
        AccountFrame read = read_account_frame(frame->payload, c.coin);
        // A pong, an acknowledgement, an error or an unreadable account state shows the socket
        // up, not the feed working.
        if (is_account_data(read)) {
            c.watch.heard();
            c.delivery.arrived(c.clock.steady_now());
        }
        if (auto* invalid = std::get_if<AccountStateInvalid>(&read)) {
            log::warn(kTarget, "failed to parse clearinghouseState data", {{"error", invalid->error}});
        } else if (auto* equity = std::get_if<EngineEvent::Equity>(&read)) {
            EngineEvent event = *equity;
            // The next read starts only after this send completes. A closed channel gives a clean
            // result, and run_equity_ws then sees is_closed() and stops without a pause.
            if (co_await c.events.send(std::move(event)) == SendStatus::closed) co_return platform::Result<void>{};
        }
    }
}

// One connection from connect to its end; `delivery` tells when it brought account states.
boost::asio::awaitable<platform::Result<void>> run_connection(WebSocketDialer& dialer, const std::string& subscription,
                                                              std::string_view coin,
                                                              platform::runtime::Sender<EngineEvent>& events,
                                                              const TaskTime& time, const net::WatchLimits& limits,
                                                              Delivery& delivery) {
    // A failed dial returns before `delivery` is written, so the caller sees no account state and
    // backs off.
    auto connected = co_await dialer.connect();
    if (!connected) co_return connected.error();
    std::unique_ptr<net::WebSocketConnection> socket = std::move(connected).value();
    log::info(kTarget, "equity WebSocket connected");

    net::ConnectionWatch watch(*time.clock, *time.sleeper, limits);
    Connection connection{*socket, watch, subscription, coin, events, *time.clock, {}};
    // `||` completes with the first branch that finishes without throwing and cancels the other. A
    // read error is a returned value, not an exception, so it ends the race too. Index 0 holds the
    // reader's result, index 1 the loss the watch found.
    auto ended = co_await (subscribe_and_read(connection) || watch.run(*socket, [] {}));
    // Copied before the outcome is examined, so the caller learns what arrived even when the watch
    // won the race.
    delivery = connection.delivery;
    if (auto* result = std::get_if<0>(&ended)) co_return std::move(*result);
    const net::ConnectionLoss loss = std::get<1>(ended);
    const auto lasted = std::to_string(loss.lasted.count()) + " ms";
    if (loss.kind == net::ConnectionLoss::Kind::silence) {
        log::warn(kTarget, "equity WebSocket silent, replacing it", {{"silent_ms", loss.lasted.count()}});
        co_return platform::Error{"nothing received for " + lasted};
    }
    log::warn(kTarget, "equity WebSocket write stalled, replacing it", {{"stalled_ms", loss.lasted.count()}});
    co_return platform::Error{"write outstanding for " + lasted};
}

}  // namespace

// A zero wait means a place was taken; otherwise the loop sleeps and asks again, since another
// stream sharing the window may have taken the place meanwhile. Without a window the loop is
// skipped.
boost::asio::awaitable<platform::Result<std::unique_ptr<net::WebSocketConnection>>> UrlDialer::connect() {
    while (opens_) {
        const auto wait = opens_->take(time_.clock->steady_now());
        if (wait == std::chrono::steady_clock::duration::zero() || first_) break;
        co_await time_.sleeper->sleep(wait);
    }
    // Cleared before the dial, so a first attempt that fails still uses up the exemption from
    // waiting.
    first_ = false;
    co_return co_await net::WebSocketConnection::connect(url_, options_);
}

boost::asio::awaitable<void> run_equity_ws(platform::runtime::Sender<EngineEvent> events,
                                           platform::crypto::Address user, std::string coin,
                                           std::shared_ptr<WebSocketDialer> dialer, TaskTime time,
                                           net::WatchLimits limits) {
    // Built once and sent anew on each connection. Like `coin` and `events`, it lives in this
    // coroutine's frame, which outlasts every run_connection it is lent to.
    const std::string subscription = account_subscription_text(user, coin);
    ReconnectBackoff backoff;
    for (;;) {
        Delivery delivery;
        const platform::Result<void> ended =
            co_await run_connection(*dialer, subscription, coin, events, time, limits, delivery);
        // Cancelled with its engine: the connection's end is no news.
        if ((co_await boost::asio::this_coro::cancellation_state).cancelled() != boost::asio::cancellation_type::none) {
            co_return;
        }
        // Applies to a steady connection that ended with an error as well: it still pauses below,
        // but for 1 s again rather than the grown delay.
        if (delivery.steady()) backoff.reset();
        // A connection ended because the engine is gone is no fault of the peer's.
        if (ended && (delivery.steady() || events.is_closed())) {
            log::warn(kTarget, "equity WebSocket disconnected, reconnecting");
        } else {
            const std::string error = !ended          ? ended.message()
                                      : delivery.any() ? "closed before account states came for 30 s"
                                                       : "closed before any account state";
            log::error(kTarget, "equity WebSocket error, reconnecting", {{"error", error}, {"backoff_ms", backoff.ms()}});
            // Pausing before growing makes the wait equal the logged backoff_ms and gives 1, 2, 4,
            // 8, 16, then 30 s for a run of failures, as 32 is capped.
            co_await time.sleeper->sleep(backoff.pause());
            backoff.grow();
        }
        // Tested after the pause, so a channel closed during it prevents another dial.
        if (events.is_closed()) {
            log::info(kTarget, "equity WebSocket shutting down (engine channel closed)");
            co_return;
        }
    }
}

}  // namespace brackwater::ingestion
