#pragma once
// The live subscription stream over the exchange's WebSocket endpoint.

#include "platform/exchange_client/endpoints.hpp"
#include "platform/exchange_client/subscription_stream.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <memory>

namespace platform::exchange_client {

struct StreamOptions {
    // The exchange closes a connection that sent nothing for 60 s; {"method":"ping"} is
    // sent this often.
    std::chrono::milliseconds heartbeat_interval{50'000};
    // A lost connection is re-opened at once; a failed attempt waits this long before the
    // next one, doubling up to `retry_delay_max`.
    std::chrono::milliseconds retry_delay_first{250};
    std::chrono::milliseconds retry_delay_max{5'000};
    std::chrono::milliseconds connect_timeout{10'000};
};

// Returns at once; the connection is made in the background. Connected is delivered each
// time a connection is up (before its subscriptions are re-sent), Disconnected each time
// one is lost, End after `stop` or when the handle is dropped. A first frame that is not
// JSON (the exchange's greeting) is skipped.
std::shared_ptr<SubscriptionStream> open_subscription_stream(boost::asio::any_io_executor executor,
                                                             const Endpoints& endpoints,
                                                             StreamOptions options = {});

}  // namespace platform::exchange_client
