#include "tests/e2e/executable_fixture.hpp"

#include "tests/e2e/app_fixture.hpp"

#include "platform/crypto/address.hpp"
#include "platform/crypto/private_key.hpp"
#include "platform/exchange/signer.hpp"
#include "tests/support/test_ca.hpp"

#include <chrono>
#include <fstream>

#include <unistd.h>

namespace e2e {
namespace {

using nlohmann::json;

constexpr const char* kTradingKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

}  // namespace

void ExecutableFixture::SetUp() {
    dir_ = std::filesystem::temp_directory_path() /
           ("tarnwell-e2e-exe-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const platform::exchange::Signer signer(platform::crypto::PrivateKey::parse_hex(kTradingKey).value());
    account_ = platform::crypto::lower_hex_text(signer.address());
    exchange_.set_agent(account_);
    exchange_.set_info("spotClearinghouseState", {{"balances", json::array()}});
    player_ = std::make_unique<SessionPlayer>(exchange_, kCoin, kEquity);
    player_->set_account(account_);

    const std::string loopback = "https://127.0.0.1:1";
    const json endpoints{{"exchange_mainnet_http", exchange_.http_base()},
                         {"exchange_mainnet_ws", exchange_.ws_url()},
                         {"exchange_testnet_http", loopback},
                         {"exchange_testnet_ws", "wss://127.0.0.1:1/ws"},
                         {"rpc_mainnet", loopback},
                         {"rpc_testnet", loopback},
                         {"ntfy_base", push_.base_url()},
                         {"updater_manifest", loopback + "/latest.json"}};
    std::ofstream(dir_ / "endpoints.json") << endpoints.dump();
}

void ExecutableFixture::TearDown() {
    player_.reset();
    std::filesystem::remove_all(dir_);
}

std::unique_ptr<test_support::ChildProcess> ExecutableFixture::launch(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> environment{
        {"HOME", dir_.string()},
        {"XDG_DATA_HOME", (dir_ / "data").string()},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
        {"DBUS_SESSION_BUS_ADDRESS", ""},
        {"TARNWELL_ENDPOINTS", (dir_ / "endpoints.json").string()},
        {"SSL_CERT_FILE", test_support::TestCa::shared().ca_file()},
        {"PRIVATE_KEY", kTradingKey},
        {"NTFY_TOKEN", "e2e-token"},
        {"NTFY_TOPIC", "tarnwell-e2e"},
        {"NO_COLOR", "1"},
    };
    for (const auto& [name, value] : extra) environment[name] = value;
    const test_support::ChildOptions options{.directory = std::nullopt, .merge_error_output = true};
    return std::make_unique<test_support::ChildProcess>(TARNWELL_EXECUTABLE, std::vector<std::string>{"--headless"},
                                                        environment, options);
}

test_support::MarketSession ExecutableFixture::session(std::vector<test_support::SessionLeg> legs, std::uint64_t seed) {
    test_support::MarketSessionOptions options;
    options.seed = seed;
    options.coin = kCoin;
    options.start_price = 97'000.5;
    options.wall_start_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    options.legs = std::move(legs);
    test_support::MarketSession played(std::move(options));
    exchange_.set_info("meta", played.meta());
    exchange_.set_info("candleSnapshot", played.candle_history());
    return played;
}

}  // namespace e2e
