#pragma once
// Plays a MarketSession on the fake exchange's WebSocket at its wall pace, and acts as the
// exchange's matching side: every order the exchange accepted is filled at the session's
// current mid (within the order's limit) as its reply says, then reported on the account's
// fills and order-update channels, and the account state the "/info" queries answer follows
// the position. An order the exchange refused or answered with an error never fills.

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
    std::uint64_t time_ms = 0;  // the exchange's time of the fill
};

enum class FillKind { Entry, Exit };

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
    // The price orders fill at, for a market fed by the caller rather than by play().
    void set_mid(double mid) { mid_ = mid; }

    // The next order gets this error as its status, and no fill.
    void reject_next_order(const std::string& error);
    // The next entry (or exit) fills as its reply says, but its fill message reaches the
    // account's fills channel `delay` later, or never (none).
    void delay_next_fill(FillKind kind, std::optional<std::chrono::milliseconds> delay);

    // Plays `session` on a thread of its own; `actions` run on that thread at their wall offset.
    void play(const test_support::MarketSession& session,
              std::map<std::uint64_t, std::function<void()>> actions = {});
    // Waits for the play to end.
    void finish();

    std::vector<SessionFill> fills() const;

private:
    struct Push {
        std::chrono::steady_clock::time_point due;
        std::string channel;
        nlohmann::json data;
    };

    nlohmann::ordered_json match(const nlohmann::ordered_json& order, std::uint64_t oid);
    void send_due_pushes();
    void publish_account();

    test_support::FakeExchange& exchange_;
    std::string coin_;
    double equity_;
    std::atomic<double> mid_{0.0};
    mutable std::mutex mutex_;
    std::string account_;
    std::optional<test_support::SessionPosition> position_;
    std::map<FillKind, std::optional<std::chrono::milliseconds>> fill_delays_;  // for the next fill of each kind
    std::vector<Push> pushes_;
    std::uint64_t next_tid_ = 900'000'000;
    std::vector<SessionFill> fills_;
    std::atomic<bool> stopping_{false};
    std::thread player_;
    std::thread responder_;
};

}  // namespace e2e
