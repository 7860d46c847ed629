#pragma once
// The application's backend assembled as the executable assembles it (store, backend with its
// run time and command table, a shell without a window, the market price feed), its peers
// replaced by the fake exchange and the fake push service over TLS with the test CA. The page
// is played by sending the shell the commands it would send.

#include "app/db/database.hpp"
#include "app/main/backend.hpp"
#include "platform/shell/headless_shell.hpp"
#include "tests/e2e/session_player.hpp"
#include "tests/support/fake_exchange.hpp"
#include "tests/support/fake_push_server.hpp"
#include "tests/support/market_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

inline constexpr const char* kCoin = "BTC";
inline constexpr double kEquity = 1000.0;
inline constexpr double kLeverage = 10.0;  // stop 100 bps, take-profit 320 bps

struct CommandAnswer {
    bool ok = false;
    std::string body;  // JSON text, or the error text

    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// A quiet range long enough to warm the engine up (in a market that arrives oversold), a wick
// through the range's low that is bought straight back (the liquidity sweep the engine goes
// long on), a quiet wait while the setup persists and the entry fills, then `after`.
std::vector<test_support::SessionLeg> sweep_session(std::vector<test_support::SessionLeg> after);
// Wall offset of the wick in a sweep session, and of the legs after the wait.
inline constexpr std::uint64_t kWickOffsetMs = 16'000;
inline constexpr std::uint64_t kAfterOffsetMs = 36'100;

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Store, backend and shell, as main() builds them; the setup hook starts the market feed.
    void open_app();
    // Ends the backend and closes the store, as the end of the process would.
    void close_app();

    CommandAnswer command(const std::string& name, nlohmann::json args = nlohmann::json::object());
    void start_engine();
    // Sends stop_bot and waits for the engine task to have shut down.
    void stop_engine();

    // A session of `legs` starting now at `price`.
    test_support::MarketSession session(std::vector<test_support::SessionLeg> legs, double price,
                                        std::uint64_t seed = 7, double compression = 60.0);

    // Meta and a candle history that arrives at `price`, for an engine about to start there.
    void prepare_start(double price);
    // Polls the live snapshot until its position state is `state`.
    bool position_state_becomes(const std::string& state, std::chrono::milliseconds limit);

    std::vector<nlohmann::json> info_requests(const std::string& type);
    std::vector<nlohmann::json> order_actions() const;
    std::vector<std::string> notification_titles() const;
    // The engine's recent signal rows, for the message of a failed wait.
    std::string recent_signals();

    // How long the exchange's connections may stay quiet; a test may shorten it before SetUp.
    platform::exchange_client::Liveness exchange_liveness_;
    std::filesystem::path dir_;
    std::filesystem::path database_file_;
    std::string agent_;
    test_support::FakeExchange exchange_;
    test_support::FakePushServer push_;
    std::unique_ptr<SessionPlayer> player_;
    std::shared_ptr<tarnwell::db::Database> store_;
    std::unique_ptr<tarnwell::app_main::Backend> backend_;
    std::unique_ptr<platform::shell::HeadlessShell> shell_;
};

}  // namespace e2e
