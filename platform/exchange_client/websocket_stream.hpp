#pragma once
// The live subscription stream over the exchange's WebSocket endpoint.

#include "platform/exchange_client/endpoints.hpp"
#include "platform/exchange_client/liveness.hpp"
#include "platform/exchange_client/subscription_stream.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/rate_window.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

namespace platform::exchange_client {

struct StreamOptions {
    Liveness liveness;
    // A connection whose reader accepted data over `steady_after` worked: when lost, it is
    // re-opened at once and the delay starts over. A failed attempt, or a connection lost
    // sooner (after nothing but an error message, or after one message, say), waits this long
    // before the next one, doubling up to `retry_delay_max`.
    std::chrono::milliseconds retry_delay_first{250};
    std::chrono::milliseconds retry_delay_max{5'000};
    std::chrono::milliseconds steady_after{30'000};
    std::chrono::milliseconds connect_timeout{10'000};
    // New connections of all the application's streams together; none: not limited.
    std::shared_ptr<runtime::RateWindow> opens;
    // Places of `opens` this stream leaves to the others: it takes one only while more are free.
    std::size_t opens_kept_free = 0;
    // The heartbeat, the silence bound and the retry delays run on these; the system's when unset.
    std::shared_ptr<const runtime::Clock> clock;
    std::shared_ptr<runtime::Sleeper> sleeper;
};

// Returns at once; the connection is made in the background. {"method":"ping"} is sent every
// `liveness.heartbeat` so that the exchange keeps the connection open, but only a message the
// reader reports `accepted` shows the feed alive: a connection that brought none for the
// silence limit, pongs, acknowledgements, errors or unreadable frames notwithstanding, or whose
// write stalled, is aborted and replaced (one WARN). Connected is delivered each time a
// connection is up (before its subscriptions are re-sent), Disconnected each time one is lost,
// End after `stop` or when the handle is dropped; `stop` abandons a connection still being
// opened at once. A first frame that is not JSON (the exchange's greeting) is skipped.
std::shared_ptr<SubscriptionStream> open_subscription_stream(boost::asio::any_io_executor executor,
                                                             const Endpoints& endpoints,
                                                             StreamOptions options = {});

}  // namespace platform::exchange_client
