#pragma once
// How long a WebSocket connection to the exchange may go without data of its subscriptions
// before it is replaced. The exchange closes a connection it has not heard from for 60 s; a
// ping every 15 s keeps it open. A pong proves only the socket: 35 s without data, two pings'
// time, mean the feed is dead (the subscribed market channels are pushed continuously).

#include "platform/runtime/rate_window.hpp"

#include <chrono>
#include <cstddef>
#include <memory>

namespace platform::exchange_client {

struct Liveness {
    std::chrono::milliseconds heartbeat{15'000};
    std::chrono::milliseconds silence_limit{35'000};
    // The account-equity reader sends no ping, so the exchange's own idle close ends its quiet
    // connections; past this bound a connection that did not even close is replaced.
    std::chrono::milliseconds account_silence_limit{80'000};
    std::chrono::milliseconds write_limit{10'000};  // one write outstanding this long: dead
};

// The exchange limits the WebSocket connections an address may open a minute; the
// application's streams together stay within this one allowance.
inline std::shared_ptr<runtime::RateWindow> connection_allowance() {
    return std::make_shared<runtime::RateWindow>(30, std::chrono::minutes(1));
}

// The places of the allowance the page's price feed leaves to the engine's streams, so that a
// stop never waits for its trades behind the prices on the page. At their own retry pace, in any
// minute of any storm, the market stream (250 ms doubling to 5 s, at once after a connection
// that worked) opens at most 16 connections and the account-equity reader (1 s doubling to
// 30 s, likewise) at most 9; the feed makes do with the other 5.
inline constexpr std::size_t kConnectionsKeptForEngineStreams = 25;

}  // namespace platform::exchange_client
