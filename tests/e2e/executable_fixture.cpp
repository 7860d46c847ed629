/*
 * Sets up one test's surroundings for the child process: a folder of its own, fake peers that know
 * the agent's address, and an endpoints file naming those peers. A test launches the child and
 * builds its market with session(), which loads the answers the engine's start asks for, so it
 * must run before the start command is sent.
 */
#include "tests/e2e/executable_fixture.hpp"

#include "tests/e2e/app_fixture.hpp"
#include "tests/e2e/headless_child.hpp"

#include "platform/crypto/address.hpp"
#include "platform/crypto/private_key.hpp"
#include "platform/exchange/signer.hpp"

#include <chrono>

#include <unistd.h>

namespace e2e {
namespace {

using nlohmann::json;

}  // namespace

void ExecutableFixture::SetUp() {
    // Process id and test name keep runs apart. A parameterised test's name holds a slash, so this
    // may be a nested path, which create_directories makes whole.
    dir_ = std::filesystem::temp_directory_path() /
           ("tarnwell-e2e-exe-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const platform::exchange::Signer signer(platform::crypto::PrivateKey::parse_hex(kAgentKeyHex).value());
    account_ = platform::crypto::lower_hex_text(signer.address());
    exchange_.set_agent(account_);
    exchange_.set_info("spotClearinghouseState", {{"balances", json::array()}});
    player_ = std::make_unique<SessionPlayer>(exchange_, kCoin, kEquity);
    player_->set_account(account_);

    write_endpoints(dir_, exchange_, push_);
}

void ExecutableFixture::TearDown() {
    player_.reset();
    std::filesystem::remove_all(dir_);
}

std::unique_ptr<test_support::ChildProcess> ExecutableFixture::launch(const std::map<std::string, std::string>& extra) {
    return launch_headless(TARNWELL_EXECUTABLE, dir_, "e2e-token", "tarnwell-e2e", extra);
}

test_support::MarketSession ExecutableFixture::session(std::vector<test_support::SessionLeg> legs, std::uint64_t seed) {
    test_support::MarketSessionOptions options;
    options.seed = seed;
    options.coin = kCoin;
    // A -170 bps leg from here ends near 95'351.5, well past a 1 % stop at about 96'030.5.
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
