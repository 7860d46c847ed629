#pragma once
// Plays a LiveMarket on the fake exchange at the wall clock, on a thread of its own, for as
// long as it lives, and the account's state once a second as the exchange pushes it; the
// session player's orders fill at the market's current mid. A step late behind the wall clock
// is sent at once, so the rate holds on average.

#include "bench/app_soak/live_market.hpp"
#include "tests/e2e/session_player.hpp"
#include "tests/support/fake_exchange.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace app_soak {

class LiveFeed {
public:
    struct Account {
        std::string address;
        double equity = 0.0;
    };

    LiveFeed(test_support::FakeExchange& exchange, e2e::SessionPlayer& player, Account account,
             LiveMarketOptions options);
    ~LiveFeed();
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    std::uint64_t trades() const { return trades_.load(); }
    std::uint64_t takers() const { return takers_.load(); }

private:
    void run(LiveMarketOptions options);

    test_support::FakeExchange& exchange_;
    e2e::SessionPlayer& player_;
    Account account_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> trades_{0};
    std::atomic<std::uint64_t> takers_{0};
    std::thread thread_;
};

}  // namespace app_soak
