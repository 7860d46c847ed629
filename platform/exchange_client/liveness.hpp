#pragma once
// How long a WebSocket connection to the exchange may go without data of its subscriptions
// before it is replaced. The exchange closes a connection it has not heard from for 60 s; a
// ping every 15 s keeps it open. A pong proves only the socket: 35 s without data, two pings'
// time, mean the feed is dead (the subscribed market channels are pushed continuously).

#include <chrono>

namespace platform::exchange_client {

struct Liveness {
    std::chrono::milliseconds heartbeat{15'000};
    std::chrono::milliseconds silence_limit{35'000};
    // The account-equity reader sends no ping, so the exchange's own idle close ends its quiet
    // connections; past this bound a connection that did not even close is replaced.
    std::chrono::milliseconds account_silence_limit{80'000};
    std::chrono::milliseconds write_limit{10'000};  // one write outstanding this long: dead
};

}  // namespace platform::exchange_client
