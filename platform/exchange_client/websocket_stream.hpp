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
    // A connection that delivered a message is re-opened at once when lost; a failed attempt,
    // or a connection lost before its first message, waits this long before the next one,
    // doubling up to `retry_delay_max`.
    std::chrono::milliseconds retry_delay_first{250};
    std::chrono::milliseconds retry_delay_max{5'000};
    std::chrono::milliseconds connect_timeout{10'000};
    // The heartbeat, the silence bound and the retry delays run on these; the system's when unset.
    std::shared_ptr<const runtime::Clock> clock;
    std::shared_ptr<runtime::Sleeper> sleeper;
};

// Returns at once; the connection is made in the background. {"method":"ping"} is sent every
// `liveness.heartbeat`, and a connection that delivered no frame at all (pong or
// data) for the silence limit, or whose write stalled, is aborted and replaced (one WARN).
// Connected is delivered each time a connection is up (before its subscriptions are re-sent),
// Disconnected each time one is lost, End after `stop` or when the handle is dropped. A first
// frame that is not JSON (the exchange's greeting) is skipped.
std::shared_ptr<SubscriptionStream> open_subscription_stream(boost::asio::any_io_executor executor,
                                                             const Endpoints& endpoints,
                                                             StreamOptions options = {});

}  // namespace platform::exchange_client
