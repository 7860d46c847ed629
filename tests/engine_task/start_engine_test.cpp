/*
 * Starts the complete engine against a fake exchange and a store in a folder of its own, and
 * checks which key, account, asset and position it begins with. A test sets the fake's answers,
 * calls start, and reads the result from the returned handle, the captured log and the requests
 * the fake recorded. A successful start is ended with stop, which uses up the handle and joins the
 * task. Failed starts are also checked for side effects: no new market stream session and no
 * account query. PRIVATE_KEY is set through the environment overlay, and a start takes it out
 * again, so it has to be set anew before each start that should see it.
 */
#include "app/db/database.hpp"
#include "app/engine_task/start_engine.hpp"
#include "app/engine_task/warmup.hpp"
#include "app/network/network.hpp"
#include "app/wallet/wallet.hpp"
#include "platform/env/environment.hpp"
#include "platform/log/capture.hpp"
#include "tests/support/exchange_messages.hpp"
#include "tests/support/fake_exchange.hpp"
#include "tests/support/io_thread.hpp"
#include "tests/support/store_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tarnwell;
using nlohmann::json;
namespace messages = test_support::messages;

namespace {

// Differs from the generated agent's address, so a request shows which of the two it was made for.
constexpr const char* kMaster = "0x2b5ad5c4795c026514f8317c7a215e218dccd6cf";

// Times are numbers and prices are strings. Only the times, the close and the interval vary; the
// other prices stay at "1", even below the close, because the warm-up works on closes.
json candle(std::uint64_t open_ms, std::uint64_t close_ms, const char* close, const char* interval = "1m") {
    return {{"t", open_ms}, {"T", close_ms}, {"s", "BTC"}, {"i", interval}, {"o", "1"},
            {"c", close},   {"h", "1"},      {"l", "1"},   {"v", "1"},      {"n", 1}};
}

class EngineStart : public ::testing::Test {
protected:
    // A failed ASSERT in here makes GoogleTest skip the test body, so tests can rely on the store
    // being open.
    void SetUp() override {
        auto opened = db::Database::open(dir_.store_file());
        ASSERT_TRUE(opened) << opened.message();
        store = *opened;
        set_network_config(Network::Mainnet);

        // The position in this list is the asset's index: BTC 0, ETH 1, xyz:ABC 2. The fake gives
        // the same list whether or not the request names a DEX.
        exchange.set_info("meta", {{"universe",
                                    {{{"name", "BTC"}, {"szDecimals", 5}, {"maxLeverage", 40}},
                                     {{"name", "ETH"}, {"szDecimals", 4}, {"maxLeverage", 25}},
                                     {{"name", "xyz:ABC"}, {"szDecimals", 2}, {"maxLeverage", 10}}}}});
        // The null holds place 0, which puts xyz at place 1; the asset index of xyz:ABC is built
        // from that place.
        exchange.set_info("perpDexs", json::array({nullptr, {{"name", "xyz"}, {"fullName", "XYZ"},
                                                             {"deployer", messages::kZeroAddress}}}));
        messages::AccountState account;
        // Not 0, so a start takes this as its equity and does not ask for the spot balances.
        account.account_value = account.cross_account_value = "1000.0";
        account.withdrawable = "900.0";
        exchange.set_info("clearinghouseState", messages::clearinghouse_state(account));
        exchange.set_info("spotClearinghouseState", {{"balances", json::array()}});
        exchange.set_info("candleSnapshot", json::array({candle(1'000, 60'999, "100.5"), candle(61'000, 120'999, "101.5")}));

        peers.exchange_mainnet = {exchange.http_base(), exchange.ws_url(), exchange.trust()};
        // Both networks lead to the same fake, so no choice of network can reach the real
        // exchange.
        peers.exchange_testnet = peers.exchange_mainnet;
        // A loopback port, so notifications do not leave the machine.
        peers.ntfy_base = "https://127.0.0.1:1";
    }

    // Releases the test's reference to the store ahead of the members' own destruction, which runs
    // from io back to dir_.
    void TearDown() override { store.reset(); }

    // Blocks until the start has succeeded or failed. The store is shared with the engine, not
    // handed over.
    platform::Result<StartedEngine> start(std::string coin = "BTC", double leverage = 10.0) {
        return io.run(engine_task::start_engine(io.executor(), peers, std::move(coin), leverage, store));
    }

    // Stops the engine through its handle and waits for its task to end.
    platform::runtime::TaskOutcome stop(StartedEngine& engine) {
        // After this the StartedEngine has an empty handle: a test must copy what it still needs
        // from it before calling stop.
        auto handle = std::move(engine.handle);
        io.run([](EngineHandle h) -> boost::asio::awaitable<bool> {
            // The handle is a parameter, so the coroutine owns it while the send is suspended, and
            // it is gone again before the join below.
            co_await h.commands.send(EngineCommand::Stop);
            co_return true;
        }(std::move(handle)));
        return io.run(engine.task.join());
    }

    // Returns the parsed bodies in the order the server recorded them: callers index them to check
    // a sequence and take back() for the newest start.
    std::vector<json> info_requests(const std::string& type) {
        std::vector<json> found;
        for (const auto& request : exchange.server().requests()) {
            // Skipped before parsing, since requests to other targets need not carry a JSON body.
            if (request.target != "/info") continue;
            auto body = json::parse(request.body);
            if (body["type"] == type) found.push_back(body);
        }
        return found;
    }

    std::vector<std::string> messages_of(const platform::log::Capture& capture, std::string_view target) {
        std::vector<std::string> list;
        for (const auto& record : capture.records()) {
            if (record.target == target) list.push_back(record.message);
        }
        return list;
    }

    // Declared first and so destroyed last: the folder outlives the store opened inside it.
    test_support::StoreFolder dir_{"tarnwell-engine-start"};
    std::shared_ptr<db::Database> store;
    test_support::FakeExchange exchange;
    Peers peers;
    test_support::IoThread io;
};

TEST_F(EngineStart, StartUpOrderLogsAndHandle) {
    // With an agent and a master both stored, the agent signs and the master is the account that
    // gets queried.
    ASSERT_TRUE(wallet::generate_agent_wallet(*store));
    ASSERT_TRUE(store->kv_set(wallet::kMasterAddress, kMaster));
    const auto agent = store->kv_get(wallet::kAgentAddress)->value();
    platform::log::Capture capture;

    const auto before = std::chrono::steady_clock::now();
    auto started = start("BTC", 40.0);
    ASSERT_TRUE(started) << started.message();
    EXPECT_EQ(started->handle.coin, "BTC");
    EXPECT_FALSE(started->handle.signal_only);
    EXPECT_GE(started->handle.started, before);

    // An exact comparison: a message added, lost or moved under this target fails here. Warm-up
    // records are missing from the list because they come under another target.
    EXPECT_EQ(messages_of(capture, "tarnwell_app::engine_task"),
              (std::vector<std::string>{"starting engine", "loaded agent wallet from DB", "resolved asset index",
                                        "using master wallet for data queries", "fetched account equity",
                                        "derived exit config from leverage"}));
    const auto resolved = capture.with_message("resolved asset index")[0];
    EXPECT_EQ(resolved.field("asset_index"), "0");
    EXPECT_EQ(resolved.field("sz_decimals"), "5");
    const auto query = capture.with_message("using master wallet for data queries")[0];
    EXPECT_EQ(query.field("master"), kMaster);
    EXPECT_EQ(query.field("agent"), agent);
    EXPECT_EQ(capture.with_message("fetched account equity")[0].field("initial_equity"), "1000.0");
    EXPECT_EQ(capture.with_message("starting engine")[0].field("max_leverage"), "40.0");

    // The account state of the master; the spot query only for an equity of exactly 0.
    const auto states = info_requests("clearinghouseState");
    // BTC belongs to the exchange's own listing, so the query names no DEX; the start with xyz:ABC
    // shows the other form.
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["user"], kMaster);
    EXPECT_FALSE(states[0].contains("dex"));
    EXPECT_TRUE(info_requests("spotClearinghouseState").empty());

    // Four warm-up queries, in order, all ending at the same instant.
    const auto candles = info_requests("candleSnapshot");
    ASSERT_EQ(candles.size(), 4u);
    // The windows in milliseconds: 6'000'000 / 60'000 = 100 candles of 1m and 30'000'000 / 300'000
    // = 100 of 5m, but 50 candles each for 15m and 30m (90'000'000 / 1'800'000 = 50).
    const std::pair<const char*, std::uint64_t> expected[] = {
        {"1m", 6'000'000}, {"5m", 30'000'000}, {"15m", 45'000'000}, {"30m", 90'000'000}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(candles[i]["req"]["coin"], "BTC");
        EXPECT_EQ(candles[i]["req"]["interval"], expected[i].first);
        EXPECT_EQ(candles[i]["req"]["endTime"], candles[0]["req"]["endTime"]);
        EXPECT_EQ(candles[i]["req"]["endTime"].get<std::uint64_t>() - candles[i]["req"]["startTime"].get<std::uint64_t>(),
                  expected[i].second);
    }
    const auto warmed = capture.with_message("RSI14 processors warmed up from historical candle data");
    ASSERT_EQ(warmed.size(), 1u);
    EXPECT_EQ(warmed[0].field("candles_30m"), "1");  // the answer's last candle is the one still open

    // The feeders are running: the market stream connected to the exchange.
    ASSERT_TRUE(test_support::eventually([&] { return exchange.server().ws_sessions_opened() >= 1; }));
    EXPECT_EQ(started->handle.snapshots.value().position_state, "no_position");

    // Leaves only the messages of the stop for the comparison below.
    capture.clear();
    EXPECT_TRUE(stop(*started).completed());
    EXPECT_EQ(messages_of(capture, "tarnwell_app::engine_task"),
              (std::vector<std::string>{"stop command received", "engine shut down cleanly"}));
}

// The end of the process reads the orders in flight through the handle after the engine task
// has ended: the task must give back exactly the references it took, once each.
TEST_F(EngineStart, AnEndedEngineTaskLeavesTheOrdersInFlightToTheHandle) {
    ASSERT_TRUE(wallet::generate_agent_wallet(*store));
    auto started = start();
    ASSERT_TRUE(started) << started.message();
    const std::shared_ptr<const OrdersInFlight> in_flight = started->handle.orders_in_flight;
    ASSERT_TRUE(stop(*started).completed());
    // The one reference left is this test's own copy: stop has let go of the handle's, and the
    // joined task has dropped those it held.
    EXPECT_EQ(in_flight.use_count(), 1);
    EXPECT_TRUE(in_flight->list().empty());
}

// The cases run from the weakest source of a key to the strongest. The agent is stored only for
// the last one, since from then on it wins over PRIVATE_KEY and would hide the cases before it.
TEST_F(EngineStart, TradingKeyPrecedence) {
    platform::log::Capture capture;
    // Neither an agent nor PRIVATE_KEY: a random key, and the start goes on.
    auto random = start();
    ASSERT_TRUE(random) << random.message();
    EXPECT_TRUE(capture.contains(platform::log::Level::Warn, "could not load agent wallet from DB"));
    EXPECT_EQ(capture.with_message("could not load agent wallet from DB")[0].field("error"), "no agent private key stored");
    EXPECT_TRUE(capture.contains(platform::log::Level::Warn,
                                 "no agent wallet or PRIVATE_KEY \u2014 using random key, trading disabled"));
    const auto random_address = capture.with_message("no master address stored, using signer address for data queries")[0]
                                    .field("address");
    // With no master stored, the account queried is the signer's own, here that of the random key.
    EXPECT_EQ(info_requests("clearinghouseState").back()["user"], random_address);
    stop(*random);

    // A malformed PRIVATE_KEY fails the start before anything runs.
    const std::size_t sessions = exchange.server().ws_sessions_opened();
    for (const char* bad : {"0x1234", "zz", "0000000000000000000000000000000000000000000000000000000000000000"}) {
        // Set again in every round, because the start before it has already taken the value out of
        // the overlay.
        platform::env::set("PRIVATE_KEY", bad);
        auto failed = start();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.message(), "PRIVATE_KEY must be a valid hex private key");
    }
    // That nothing connects cannot be waited for, so a stream started by mistake gets 100 ms to
    // show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Compared with the earlier count and not with 0, because the random-key engine above ran its
    // feeders.
    EXPECT_EQ(exchange.server().ws_sessions_opened(), sessions);

    // One that is not UTF-8 counts as unset: a random key again.
    capture.clear();
    // The literal is split because a hex escape takes in every hex digit after it: unsplit, the
    // zeros would become part of "\xfe".
    platform::env::set("PRIVATE_KEY", "\xff\xfe" "0000000000000000000000000000000000000000000000000000000000000001");
    auto not_text = start();
    ASSERT_TRUE(not_text) << not_text.message();
    EXPECT_TRUE(capture.contains(platform::log::Level::Warn,
                                 "no agent wallet or PRIVATE_KEY \u2014 using random key, trading disabled"));
    stop(*not_text);

    // A valid one is used.
    capture.clear();
    platform::env::set("PRIVATE_KEY", "0x0000000000000000000000000000000000000000000000000000000000000001");
    auto from_env = start();
    ASSERT_TRUE(from_env) << from_env.message();
    // The well-known Ethereum address of private key 1, which shows that the key from the variable
    // is the one that signs.
    EXPECT_EQ(capture.with_message("loaded trading key from environment")[0].field("address"),
              "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf");
    stop(*from_env);
    // With the variable also in the process's real environment, a value found by get would say
    // nothing about the overlay, so the check is skipped.
    if (!std::getenv("PRIVATE_KEY")) {
        EXPECT_FALSE(platform::env::get("PRIVATE_KEY")) << "the overlay keeps no copy of the key once read";
    }

    // A stored agent wins, and the malformed variable is not even read.
    platform::env::set("PRIVATE_KEY", "not a key");
    // Stored from here on, so the malformed value set above must not fail the start as it did
    // earlier.
    ASSERT_TRUE(wallet::generate_agent_wallet(*store));
    capture.clear();
    auto stored = start();
    ASSERT_TRUE(stored) << stored.message();
    EXPECT_EQ(capture.with_message("loaded agent wallet from DB")[0].field("address"),
              store->kv_get(wallet::kAgentAddress)->value());
    EXPECT_TRUE(capture.with_message("loaded trading key from environment").empty());
    stop(*stored);
    if (!std::getenv("PRIVATE_KEY")) {
        EXPECT_FALSE(platform::env::get("PRIVATE_KEY")) << "taken even when the stored agent wins";
    }
}

TEST_F(EngineStart, AssetResolution) {
    ASSERT_TRUE(wallet::generate_agent_wallet(*store));
    const std::string long_coin(10'000, 'B');
    // An error text quotes at most the first 256 bytes of a name, followed by its full length. It
    // serves both long cases, since the DEX part in front of ":X" is 10'000 bytes as well.
    const std::string cut = std::string(256, 'B') + "\u2026(cut from 10000 bytes)";
    // The part before the colon names the DEX, which is looked up before the coin. Case counts:
    // "btc" is not BTC. An empty DEX name is an error too and does not fall back to the exchange's
    // own listing.
    const std::pair<std::string, std::string> failures[] = {
        {"btc", "coin 'btc' not found in Hyperliquid perp universe"},
        {long_coin, "coin '" + cut + "' not found in Hyperliquid perp universe"},
        {long_coin + ":X", "HIP-3 DEX '" + cut + "' not found"},
        {"abc:XYZ", "HIP-3 DEX 'abc' not found"},
        {":ABC", "HIP-3 DEX '' not found"},
        {"xyz:NOPE", "coin 'xyz:NOPE' not found in HIP-3 DEX 'xyz'"},
    };
    for (const auto& [coin, error] : failures) {
        auto failed = start(coin);
        ASSERT_FALSE(failed) << coin;
        EXPECT_EQ(failed.message(), error);
    }
    // Holds for one request only, here the listing; the start with xyz:ABC further down gets
    // normal answers again.
    exchange.fail_next({500, "down"});
    auto listing_failed = start("BTC");
    ASSERT_FALSE(listing_failed);
    EXPECT_EQ(listing_failed.message(), "HTTP 500 body=down");
    // A failed start leaves nothing running.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(exchange.server().ws_sessions_opened(), 0u);
    // The coin is resolved before the account is queried, so none of the failed starts got that
    // far.
    EXPECT_TRUE(info_requests("clearinghouseState").empty());

    platform::log::Capture capture;
    auto other_dex = start("xyz:ABC");
    ASSERT_TRUE(other_dex) << other_dex.message();
    // 100'000 + 1 * 10'000 + 2: the DEX is at place 1 of perpDexs and the coin at place 2 of the
    // universe.
    EXPECT_EQ(capture.with_message("resolved asset index")[0].field("asset_index"), "110002");
    const auto meta = info_requests("meta");
    // The newest listing request and the account query both name the DEX; without it they would be
    // about the exchange's own markets.
    EXPECT_EQ(meta.back()["dex"], "xyz");
    EXPECT_EQ(info_requests("clearinghouseState").back()["dex"], "xyz");
    stop(*other_dex);
}

TEST_F(EngineStart, SizeDecimalsOutsideZeroToSixAreRefused) {
    ASSERT_TRUE(wallet::generate_agent_wallet(*store));
    // 7 is the first value above the range, and 12 lies well beyond it.
    for (const int decimals : {7, 12}) {
        exchange.set_info("meta", {{"universe", {{{"name", "BTC"}, {"szDecimals", decimals}, {"maxLeverage", 40}}}}});
        auto failed = start("BTC");
        ASSERT_FALSE(failed) << decimals;
        EXPECT_EQ(failed.message(), "market BTC has unsupported size decimals " + std::to_string(decimals));
    }
    // The refusal has to come before the feeders and the account query, as with a coin that is not
    // found.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(exchange.server().ws_sessions_opened(), 0u);
    EXPECT_TRUE(info_requests("clearinghouseState").empty());

    // 6 is the highest value accepted.
    exchange.set_info("meta", {{"universe", {{{"name", "BTC"}, {"szDecimals", 6}, {"maxLeverage", 40}}}}});
    auto started = start("BTC");
    ASSERT_TRUE(started) << started.message();
    stop(*started);
}

TEST_F(EngineStart, EquityAndAdoptedPosition) {
    ASSERT_TRUE(wallet::generate_agent_wallet(*store));
    messages::AccountState empty;
    // An equity of exactly 0 is what makes the start ask for the spot balances.
    empty.account_value = empty.cross_account_value = empty.withdrawable = "0.0";
    // The position in ETH comes first, so taking simply the first one would show. The sign of the
    // size is the direction: "-0.5" is a short of 0.5.
    empty.positions = {{"ETH", "1.0", "3000.0", std::nullopt}, {"BTC", "-0.5", "60000.0", std::nullopt}};
    exchange.set_info("clearinghouseState", messages::clearinghouse_state(empty));
    exchange.set_info("spotClearinghouseState",
                      {{"balances", {{{"coin", "USDC"}, {"token", 0}, {"total", "250.0"}, {"hold", "0.0"},
                                      {"entryNtl", "0.0"}}}}});
    platform::log::Capture capture;
    auto started = start("BTC", 20.0);
    ASSERT_TRUE(started) << started.message();
    EXPECT_EQ(capture.with_message("using spot USDC balance as initial equity")[0].field("spot_usdc"), "250.0");
    EXPECT_EQ(capture.with_message("fetched account equity")[0].field("initial_equity"), "250.0");
    const auto adopted = capture.with_message("adopting existing exchange position on startup");
    // One record for two listed positions: only the one in the started coin is adopted. Its stop
    // lies above the entry because it is a short: 60000 * 0.005 = 300.
    ASSERT_EQ(adopted.size(), 1u);
    EXPECT_EQ(adopted[0].field("direction"), "Short");
    EXPECT_EQ(adopted[0].field("entry_price"), "60000.0");
    EXPECT_EQ(adopted[0].field("size_btc"), "0.5");
    EXPECT_EQ(adopted[0].field("stop_price"), "60300.0");  // 1000 / 20 = 50 bps above the entry
    stop(*started);
}

// A held size whose entry price cannot be used is an unknown position, never a flat one.
TEST_F(EngineStart, AHeldPositionWithoutAUsableEntryPriceIsNotAdopted) {
    ASSERT_TRUE(wallet::generate_agent_wallet(*store));
    // 1e400 is a valid number in the text but beyond a double, whose largest value is about
    // 1.8e308. The error repeats the price as it was sent.
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {"1e400", "entry price outside a double's range: 1e400"},
        {std::nullopt, "entry price missing"},
        {"0", "entry price not above 0: 0"},
        {"-5", "entry price not above 0: -5"},
    };
    for (const auto& [entry_px, error] : cases) {
        SCOPED_TRACE(entry_px.value_or("null"));
        messages::AccountState state;
        state.positions = {{"BTC", "-0.5", entry_px, std::nullopt}};
        exchange.set_info("clearinghouseState", messages::clearinghouse_state(state));
        // A new capture in each round, so the count of 1 below covers this start alone.
        platform::log::Capture capture;
        auto started = start("BTC", 20.0);
        // The start still succeeds: the position is reported as a warning and the engine begins
        // without it.
        ASSERT_TRUE(started) << started.message();
        const auto unreadable = capture.with_message("open position unreadable — adopting none");
        ASSERT_EQ(unreadable.size(), 1u);
        EXPECT_EQ(unreadable[0].level, platform::log::Level::Warn);
        EXPECT_EQ(unreadable[0].field("error"), error);
        EXPECT_TRUE(capture.with_message("adopting existing exchange position on startup").empty());
        stop(*started);
    }
}

TEST_F(EngineStart, FailedAccountQueriesDoNotStopTheStart) {
    ASSERT_TRUE(wallet::generate_agent_wallet(*store));
    // Unlike fail_next, these replies stay in force, so each of the four warm-up queries fails.
    exchange.set_info_reply("clearinghouseState", {500, "no state"});
    exchange.set_info_reply("spotClearinghouseState", {500, "no spot"});
    exchange.set_info_reply("candleSnapshot", {500, "no candles"});
    platform::log::Capture capture;
    auto started = start();
    ASSERT_TRUE(started) << started.message();
    EXPECT_EQ(capture.with_message("failed to fetch account state")[0].field("error"), "HTTP 500 body=no state");
    // With neither the account state nor a spot balance to go by, the equity is 0.0 and the start
    // continues.
    EXPECT_EQ(capture.with_message("fetched account equity")[0].field("initial_equity"), "0.0");
    const auto warmups = capture.with_message("candle warmup failed");
    ASSERT_EQ(warmups.size(), 4u);
    // One failed timeframe does not end the warm-up: the last of the four is still tried.
    EXPECT_EQ(warmups[3].field("interval"), "30m");
    EXPECT_EQ(warmups[0].level, platform::log::Level::Warn);
    EXPECT_TRUE(capture.with_message("adopting existing exchange position on startup").empty());
    stop(*started);
}

// Calls the warm-up query directly instead of through a start, so that the test can choose the
// local time it is given.
TEST_F(EngineStart, WarmupFeedsClosedCandlesOnly) {
    auto client = platform::exchange_client::ExchangeClient::create(io.executor(), platform::exchange::Network::Mainnet,
                                                                    peers.exchange_mainnet);
    ASSERT_TRUE(client);
    const std::uint64_t now = 1'700'000'000'000;
    // Four candles, two closes expected: 1e999 does not fit a double and is left out, 11.5 closes
    // exactly at now and counts as closed, and 12.5 is still open.
    exchange.set_info("candleSnapshot", json::array({candle(now - 120'000, now - 60'001, "10.5"),
                                                     candle(now - 60'000, now - 1, "1e999"),
                                                     candle(now - 60'000, now, "11.5"),
                                                     candle(now, now + 59'999, "12.5")}));
    auto taken = io.run(engine_task::fetch_warmup_closes(**client, "BTC", engine_task::warmup_timeframes[0], now));
    // The candle still open at now is left out: the live feed delivers it when it closes.
    EXPECT_EQ(taken.closes, (std::vector<double>{10.5, 11.5}));
    // The closing time of the newest candle taken, not of the newest in the answer, which would be
    // now + 59'999.
    EXPECT_EQ(taken.last_close_ms, now);

    // A local clock a minute ahead of the exchange's: the last candle of the answer is still
    // open on the exchange, whatever the local clock says.
    exchange.set_info("candleSnapshot", json::array({candle(now - 120'000, now - 60'001, "10.5"),
                                                     candle(now - 60'000, now - 1, "11.5")}));
    // By this clock both candles are closed, since now - 1 is before now + 60'000, yet the last
    // one is still left out.
    taken = io.run(engine_task::fetch_warmup_closes(**client, "BTC", engine_task::warmup_timeframes[0], now + 60'000));
    EXPECT_EQ(taken.closes, (std::vector<double>{10.5}));
    // Follows the candle that was kept; now - 1 would claim the close of 11.5, which is not in the
    // list.
    EXPECT_EQ(taken.last_close_ms, now - 60'001);
}

}  // namespace
