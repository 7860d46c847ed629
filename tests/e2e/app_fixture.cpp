/*
 * Runs the whole application for end-to-end tests, with a headless shell and with fakes in place
 * of the exchange and the push service. SetUp prepares a folder, the environment and the
 * exchange's answers, opens the app and then creates the approved agent wallet. Tests drive the
 * app through commands and look at what the fakes received. Store, backend and shell are built in
 * that order, and the database path is kept so that the app can be closed and opened again on the
 * same file.
 */
#include "tests/e2e/app_fixture.hpp"

#include "app/engine_task/start_engine.hpp"
#include "app/network/network.hpp"
#include "app/state/peers.hpp"
#include "app/wallet/wallet.hpp"
#include "platform/env/environment.hpp"

#include <chrono>
#include <thread>

#include <unistd.h>

namespace e2e {
namespace {

using nlohmann::json;

std::uint64_t wall_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

}  // namespace

// The caller's legs are appended, so they begin after 12 + 4 + 0.1 + 20 = 36.1 simulated minutes.
// The third leg's block offset is 8 basis points down, about 78 at a price of 97,000.
std::vector<test_support::SessionLeg> sweep_session(std::vector<test_support::SessionLeg> after) {
    std::vector<test_support::SessionLeg> legs{
        {.sim_minutes = 12.0, .move_bps = 1.0, .noise_bps = 0.1, .trade_scale = 0.08, .trade_rate = 2.0,
         .open_interest_per_minute = -20.0},
        // Still: no new high or low, so that no earlier break is pending when the wick comes.
        {.sim_minutes = 4.0, .noise_bps = 0.0, .trade_scale = 0.08, .trade_rate = 2.0, .open_interest_per_minute = -20.0},
        {.sim_minutes = 0.1, .noise_bps = 0.0, .trade_scale = 1.0, .block_size = 1.5, .block_offset_bps = -8.0,
         .open_interest_per_minute = -60.0},
        {.sim_minutes = 20.0, .move_bps = 0.5, .noise_bps = 0.05, .trade_scale = 0.02, .open_interest_per_minute = -2.0},
    };
    legs.insert(legs.end(), after.begin(), after.end());
    return legs;
}

void AppFixture::SetUp() {
    dir_ = std::filesystem::temp_directory_path() /
           ("tarnwell-e2e-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    database_file_ = dir_ / "com.tarnwell.app" / "tarnwell.db";
    // The agent key's protection keeps its key file in the test's folder; no keyring is asked.
    platform::env::set("XDG_CONFIG_HOME", (dir_ / "config").string());
    platform::env::set("DBUS_SESSION_BUS_ADDRESS", "");
    // Notifications on, to the fake push service.
    platform::env::set("NTFY_TOKEN", "e2e-token");
    platform::env::set("NTFY_TOPIC", "tarnwell-e2e");
    tarnwell::set_network_config(tarnwell::Network::Mainnet);

    player_ = std::make_unique<SessionPlayer>(exchange_, kCoin, kEquity);
    exchange_.set_info("spotClearinghouseState", {{"balances", json::array()}});
    exchange_.set_info("allMids", {{kCoin, "97000.5"}});
    // Gives the exchange its market metadata and candles before the app is opened and can ask for
    // them.
    prepare_start(97'000.5);
    open_app();

    // The onboarding's result: an agent wallet in the store, approved by the exchange.
    auto agent = tarnwell::wallet::generate_agent_wallet(*store_);
    // The wallet comes after open_app because it is written to the open store.
    ASSERT_TRUE(agent) << agent.message();
    agent_ = *agent;
    exchange_.set_agent(agent_);
    player_->set_account(agent_);
}

// The app is closed before its folder is deleted, since the store's database file lies in it.
void AppFixture::TearDown() {
    player_.reset();
    close_app();
    std::filesystem::remove_all(dir_);
}

void AppFixture::open_app() {
    std::filesystem::create_directories(database_file_.parent_path());
    auto opened = tarnwell::db::Database::open(database_file_.string());
    ASSERT_TRUE(opened) << opened.message();
    store_ = *opened;

    tarnwell::Peers peers;
    peers.exchange_mainnet = {exchange_.http_base(), exchange_.ws_url(), exchange_.trust()};
    peers.exchange_testnet = peers.exchange_mainnet;
    peers.ntfy_base = push_.base_url();
    peers.ntfy_trust = push_.trust();
    // Read at each open, so a test that changes it must reopen the app for it to take effect.
    peers.exchange_liveness = exchange_liveness_;
    backend_ = std::make_unique<tarnwell::app_main::Backend>(
        store_, peers, [&](boost::asio::any_io_executor executor) {
            return tarnwell::engine_task::engine_starter(std::move(executor), peers, store_);
        });
    platform::shell::ShellConfig config;
    config.dispatcher = backend_->shell_dispatcher();
    config.setup = backend_->setup_hook();
    shell_ = std::make_unique<platform::shell::HeadlessShell>(std::move(config));
    shell_->manage(backend_->state());
    shell_->start();
}

// The store handle goes last, after the backend that was given it. Resetting an empty pointer does
// nothing, so TearDown also works after a test that closed the app itself.
void AppFixture::close_app() {
    backend_.reset();
    shell_.reset();
    store_.reset();
}

CommandAnswer AppFixture::command(const std::string& name, json args) {
    auto future = shell_->invoke(name, std::move(args));
    // A command that takes over 30 seconds gives a failed answer with a marker body, which the
    // caller has to check.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "<no answer>"};
    const auto outcome = future.get();
    return {outcome.ok, outcome.body};
}

// A failed ASSERT leaves only this helper, not the calling test, so later steps of the test still
// run.
void AppFixture::start_engine() {
    const auto answer = command("start_bot", {{"coin", kCoin}, {"maxLeverage", kLeverage}});
    ASSERT_TRUE(answer.ok) << answer.body;
    ASSERT_TRUE(command("get_status").json()["running"].get<bool>());
}

void AppFixture::stop_engine() {
    const auto answer = command("stop_bot");
    ASSERT_TRUE(answer.ok) << answer.body;
    ASSERT_FALSE(command("get_status").json()["running"].get<bool>());
    // The telemetry writer stores what the engine sent before it stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

// Builds a session and sets its metadata and candle history as the fake exchange's answers. Its
// start is the current wall clock, so a session should be made just before it is played.
test_support::MarketSession AppFixture::session(std::vector<test_support::SessionLeg> legs, double price,
                                                std::uint64_t seed, double compression) {
    test_support::MarketSessionOptions options;
    options.seed = seed;
    options.coin = kCoin;
    options.start_price = price;
    options.compression = compression;
    options.wall_start_ms = wall_ms();
    options.legs = std::move(legs);
    test_support::MarketSession played(std::move(options));
    exchange_.set_info("meta", played.meta());
    exchange_.set_info("candleSnapshot", played.candle_history());
    return played;
}

// The session itself is discarded; what stays is the metadata and candles set on the exchange.
void AppFixture::prepare_start(double price) { session({{.sim_minutes = 1.0}}, price); }

bool AppFixture::position_state_becomes(const std::string& state, std::chrono::milliseconds limit) {
    return test_support::eventually(
        [&] {
            const auto answer = command("get_live_snapshot");
            // A failed command or a missing field counts as not yet, and polling goes on until the
            // limit.
            return answer.ok && answer.json().value("position_state", "") == state;
        },
        limit);
}

std::vector<json> AppFixture::info_requests(const std::string& type) {
    std::vector<json> found;
    for (const auto& request : exchange_.server().requests()) {
        if (request.target != "/info") continue;
        // With exceptions off, a malformed body parses to a discarded value, which is not an
        // object and is skipped; value may only be called on an object.
        auto body = json::parse(request.body, nullptr, false);
        if (body.is_object() && body.value("type", "") == type) found.push_back(body);
    }
    return found;
}

std::vector<json> AppFixture::order_actions() const {
    std::vector<json> found;
    for (const auto& received : exchange_.actions()) {
        if (received.action.value("type", "") == "order") found.push_back(json::parse(received.action.dump()));
    }
    return found;
}

std::string AppFixture::recent_signals() {
    const auto answer = command("get_recent_signals", {{"limit", 30}});
    // On failure the error body stands in for the rows, so a test that prints this text shows the
    // cause.
    if (!answer.ok) return answer.body;
    std::string text;
    for (const auto& row : answer.json()) {
        text += row.dump() + "\n";
    }
    return text;
}

std::vector<std::string> AppFixture::notification_titles() const {
    std::vector<std::string> titles;
    for (const auto& request : push_.requests()) {
        // Requests without a Title header are skipped, so positions here may not match those in
        // the request list.
        if (auto title = request.header("Title")) titles.push_back(*title);
    }
    return titles;
}

}  // namespace e2e
