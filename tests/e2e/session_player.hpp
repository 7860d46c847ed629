#pragma once
// Plays a MarketSession on the fake exchange's WebSocket at its wall pace, and acts as the
// exchange's matching side: every order the exchange accepted is filled at the session's
// current mid (within the order's limit) and reported on the account's fills and order-update
// channels, and the account state the "/info" queries answer follows the position.

#include "tests/support/fake_exchange.hpp"
#include "tests/support/market_session.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct SessionFill {
    bool entry = false;  // false: a reduce-only exit
    bool buy = false;
    double price = 0.0;
    double size = 0.0;
};

class SessionPlayer {
public:
    SessionPlayer(test_support::FakeExchange& exchange, std::string coin, double equity);
    ~SessionPlayer();
    SessionPlayer(const SessionPlayer&) = delete;
    SessionPlayer& operator=(const SessionPlayer&) = delete;

    // The account whose fills the exchange reports ("0x" + 40 lower-case digits).
    void set_account(std::string address);
    // The position the account state reports (and the fills move).
    void set_position(std::optional<test_support::SessionPosition> position);
    std::optional<test_support::SessionPosition> position() const;
    double mid() const { return mid_.load(); }

    // The next order gets this error as its status, and no fill.
    void reject_next_order(const std::string& error);
    // The next exit fills, but its fill never reaches the account's fills channel.
    void lose_next_exit_fill();

    // Plays `session` on a thread of its own; `actions` run on that thread at their wall offset.
    void play(const test_support::MarketSession& session,
              std::map<std::uint64_t, std::function<void()>> actions = {});
    // Waits for the play to end.
    void finish();

    std::vector<SessionFill> fills() const;

private:
    void answer_orders();
    void publish_account();

    test_support::FakeExchange& exchange_;
    std::string coin_;
    double equity_;
    std::atomic<double> mid_{0.0};
    mutable std::mutex mutex_;
    std::string account_;
    std::optional<test_support::SessionPosition> position_;
    std::size_t rejections_pending_ = 0;
    bool lose_exit_fill_ = false;
    std::size_t actions_seen_ = 0;
    std::uint64_t next_oid_ = 1000;  // as the fake exchange numbers its statuses
    std::uint64_t next_tid_ = 900'000'000;
    std::vector<SessionFill> fills_;
    std::atomic<bool> stopping_{false};
    std::thread player_;
    std::thread responder_;
};

}  // namespace e2e
