#pragma once
// The live subscription stream over the exchange's WebSocket endpoint.

#include "platform/exchange_client/endpoints.hpp"
#include "platform/exchange_client/liveness.hpp"
#include "platform/exchange_client/subscription_stream.hpp"
#include "platform/runtime/clock.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <memory>

namespace platform::exchange_client {

struct StreamOptions {
    Liveness liveness;
    // A connection that delivered data of its subscriptions is re-opened at once when lost; a
    // failed attempt, or a connection lost before such data (after nothing but an error message,
    // say), waits this long before the next one, doubling up to `retry_delay_max`.
    std::chrono::milliseconds retry_delay_first{250};
    std::chrono::milliseconds retry_delay_max{5'000};
    std::chrono::milliseconds connect_timeout{10'000};
    // The heartbeat, the silence bound and the retry delays run on these; the system's when unset.
    std::shared_ptr<const runtime::Clock> clock;
    std::shared_ptr<runtime::Sleeper> sleeper;
};

// Returns at once; the connection is made in the background. {"method":"ping"} is sent every
// `liveness.heartbeat` so that the exchange keeps the connection open, but only a message of a
// subscription (its "channel" is the subscription's "type") shows the feed alive: a connection
// that delivered none for the silence limit, pongs, acknowledgements or errors notwithstanding,
// or whose write stalled, is aborted and replaced (one WARN). Connected is delivered each time a
// connection is up (before its subscriptions are re-sent), Disconnected each time one is lost,
// End after `stop` or when the handle is dropped; `stop` abandons a connection still being
// opened at once. A first frame that is not JSON (the exchange's greeting) is skipped.
std::shared_ptr<SubscriptionStream> open_subscription_stream(boost::asio::any_io_executor executor,
                                                             const Endpoints& endpoints,
                                                             StreamOptions options = {});

}  // namespace platform::exchange_client
