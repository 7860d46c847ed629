#pragma once
// The tarnwell executable (headless) as a child process against the fake exchange and push
// service: its own home, data and configuration folders, endpoints file and trading key, its
// standard input taking the page's commands. The child's environment may add to it (say, a
// shifted wall clock).

#include "tests/e2e/session_player.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/fake_exchange.hpp"
#include "tests/support/fake_push_server.hpp"
#include "tests/support/market_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

class ExecutableFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<test_support::ChildProcess> launch(const std::map<std::string, std::string>& extra = {});
    // A session starting now at 97000.5; meta and candle history answer the start-up.
    test_support::MarketSession session(std::vector<test_support::SessionLeg> legs, std::uint64_t seed);
    std::filesystem::path database() const { return dir_ / "data" / "com.tarnwell.app" / "tarnwell.db"; }

    static const char* start_command() { return R"({"command":"start_bot","args":{"coin":"BTC","maxLeverage":10}})"; }

    std::filesystem::path dir_;
    std::string account_;
    test_support::FakeExchange exchange_;
    test_support::FakePushServer push_;
    std::unique_ptr<SessionPlayer> player_;
};

}  // namespace e2e
