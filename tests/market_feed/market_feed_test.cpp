/*
 * Checks how price messages become maps of coin to price and how the feed passes them on. The
 * parser is tested alone on literal texts; the feed runs as a coroutine on an I/O thread, mostly
 * against two fake exchanges, one for each network. A pushed message is parsed, published to the
 * latest-value channel and then handed to an emit callback, which records it for the test. The
 * test thread therefore polls for results, and what both threads touch is read under a lock.
 * Pauses go through a sleeper that notes the length asked for.
 */
#include "app/market_feed/market_feed.hpp"
#include "app/market_feed/mid_price_parser.hpp"
#include "platform/exchange_client/scripted_stream.hpp"
#include "platform/log/capture.hpp"
#include "tests/support/fake_exchange.hpp"
#include "tests/support/io_thread.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <vector>

using namespace tarnwell;
using test_support::eventually;

namespace {

// An entry that does not convert is left out and the rest of the message is kept. Text and bare
// numbers both count as prices, while hexadecimal, empty, null and overflowing values do not.
TEST(MidPriceParser, KeepsTheEntriesThatConvert) {
    market_feed::MidPriceParser parser;
    const auto prices = parser.parse(
        R"({"channel":"allMids","data":{"mids":{"BTC":"97000.5","ETH":"3412.25","BAD":"abc","HUGE":"1e999",)"
        R"("EMPTY":"","HEX":"0x10","NUM":12.5,"NULL":null,"@107":"0.000123","xyz:ABC":"-1.5"}}})");
    ASSERT_TRUE(prices);
    EXPECT_EQ(*prices, (MidPrices{{"BTC", 97000.5}, {"ETH", 3412.25}, {"NUM", 12.5}, {"@107", 0.000123},
                                  {"xyz:ABC", -1.5}}));

    // Longer and shorter messages one after another reuse the parser's buffer.
    std::string big = R"({"channel":"allMids","data":{"mids":{)";
    // The comma goes before each entry except the first, giving "C0":"0.5","C1":"1.5" and so on,
    // 500 distinct coins.
    for (int i = 0; i < 500; ++i) big += (i ? "," : "") + ("\"C" + std::to_string(i) + "\":\"" + std::to_string(i) + ".5\"");
    big += "}}}";
    EXPECT_EQ(parser.parse(big)->size(), 500u);
    // An empty mids object is a valid message with no prices, so the result is an empty map and
    // not an absent one. The map of 500 coins just parsed must leave nothing behind in it.
    EXPECT_EQ(parser.parse(R"({"channel":"allMids","data":{"mids":{}}})"), MidPrices{});

    // Other channels, a data object without mids and plain text all give no result, which keeps
    // them apart from a message whose map is empty.
    for (const char* other : {R"({"channel":"subscriptionResponse","data":{"method":"subscribe"}})",
                              R"({"channel":"pong"})", R"({"channel":"allMids","data":{}})", "not json",
                              "Websocket connection established."}) {
        EXPECT_FALSE(parser.parse(other)) << other;
    }
}

// Messages found by fuzzing: a broken message is dropped whole (not read up to the break),
// decimals convert correctly rounded, and no input reaches undefined behaviour.
TEST(MidPriceParser, HostileMessagesAreDroppedWholeOrReadCorrectly) {
    // Entries are pasted in as raw text, not built through a JSON library, so that a case can hold
    // broken syntax or the same key twice.
    const auto all_mids = [](const std::string& mids) { return R"({"channel":"allMids","data":{"mids":{)" + mids + "}}}"; };
    // The wrapper from all_mids already opens three levels: the message, data and mids. So
    // nested(61) reaches 64 levels in all and is read, while nested(62) reaches 65 and is dropped.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        const char* name;
        std::string message;
        // No value means the whole message is dropped; a map holds just the entries that convert.
        // When a coin comes twice its last price decides, so an unconvertible last price removes
        // the coin even though an earlier one was good.
        std::optional<MidPrices> expected;
    };
    const Case cases[] = {
        {"missing value after a good entry", all_mids(R"("BTC":"1","ETH":)"), std::nullopt},
        {"broken array in an unconvertible entry", all_mids(R"("BTC":"1","X":[1,,2])"), std::nullopt},
        {"broken literal", all_mids(R"("BTC":"1","X":tru)"), std::nullopt},
        {"number outside JSON's grammar", all_mids(R"("BTC":"1","X":01)"), std::nullopt},
        {"broken member beside the mids", R"({"channel":"allMids","data":{"mids":{"BTC":"1"},"x":[1,,]}})", std::nullopt},
        {"broken member after the data", R"({"channel":"allMids","data":{"mids":{"BTC":"1"}},"x":{"a"}})", std::nullopt},
        {"text after the message", all_mids(R"("BTC":"1")") + " x", std::nullopt},
        {"brace after the message", all_mids(R"("BTC":"1")") + "}", std::nullopt},
        {"white space after the message", all_mids(R"("BTC":"1")") + " \r\n", MidPrices{{"BTC", 1.0}}},
        {"mids given twice", R"({"channel":"allMids","data":{"mids":{"BTC":"1"},"mids":{"ETH":"2"}}})", std::nullopt},
        {"empty message", "", std::nullopt},
        {"nested 65,000 deep", all_mids(R"("BTC":"1","X":)" + nested(65'000)), std::nullopt},
        {"nested 65 deep in all", all_mids(R"("BTC":"1","X":)" + nested(62)), std::nullopt},
        {"nested 64 deep in all", all_mids(R"("BTC":"1","X":)" + nested(61)), MidPrices{{"BTC", 1.0}}},
        {"coin given twice keeps its last price once", all_mids(R"("BTC":"1","ETH":"2","BTC":"3")"),
         MidPrices{{"BTC", 3.0}, {"ETH", 2.0}}},
        {"coin given twice, last price unconvertible", all_mids(R"("BTC":"1","ETH":"2","BTC":"x")"), MidPrices{{"ETH", 2.0}}},
        {"long decimal texts", all_mids(R"("A":"0.100000000000000000000","B":"0.95000000000000000000")"),
         MidPrices{{"A", 0.1}, {"B", 0.95}}},
        {"long decimal numbers", all_mids(R"("A":0.100000000000000000000,"B":0.95000000000000000000 )"),
         MidPrices{{"A", 0.1}, {"B", 0.95}}},
        {"beyond a double", all_mids(R"("A":"1e400","B":1e400,"C":"2")"), MidPrices{{"C", 2.0}}},
        {"values that are no price", all_mids(R"("A":true,"B":{"x":[1]},"C":[],"D":"4")"), MidPrices{{"D", 4.0}}},
    };
    // One parser serves all the cases in turn, so anything a dropped message left behind would
    // show up in the next result.
    market_feed::MidPriceParser parser;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parser.parse(c.message), c.expected);
    }
}

// Records every pause asked for and sleeps only briefly.
class RecordingSleeper final : public platform::runtime::Sleeper {
public:
    // The pause is recorded before the wait begins, so a test can see it as soon as the feed has
    // moved on. The real wait is 20 ms whatever was asked for. The inner block releases the lock
    // before the coroutine suspends; otherwise the mutex would stay held during the wait and block
    // pauses().
    boost::asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration) override {
        {
            std::lock_guard lock(mutex_);
            pauses_.push_back(duration);
        }
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(20));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    // Returns a copy made under the lock, since the feed may add a pause on the I/O thread while
    // the test compares.
    std::vector<std::chrono::steady_clock::duration> pauses() const {
        std::lock_guard lock(mutex_);
        return pauses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::steady_clock::duration> pauses_;
};

// Holds what the feed and the test share. The network setting is changed through a free function
// and outlives a test, so it is put back to mainnet both before and after each one.
class MarketFeed : public ::testing::Test {
protected:
    void SetUp() override { set_network_config(Network::Mainnet); }
    void TearDown() override { set_network_config(Network::Mainnet); }

    // Without an opener the feed gets real exchange streams pointed at the two fakes. Call it once
    // per test, as the publisher is moved into the feed. The emit callback keeps a pointer to the
    // fixture, so the fixture has to outlive the coroutine.
    void start(market_feed::StreamOpener opener = {}) {
        if (!opener) {
            Peers peers;
            peers.exchange_mainnet = {mainnet.http_base(), mainnet.ws_url(), mainnet.trust()};
            peers.exchange_testnet = {testnet.http_base(), testnet.ws_url(), testnet.trust()};
            opener = market_feed::exchange_streams(io.executor(), peers);
        }
        market_feed::MarketFeed feed{std::move(opener), std::move(channel.publisher),
                                     [this](const MidPrices& prices) {
                                         std::lock_guard lock(mutex);
                                         // What a reader of the channel sees when the event goes out.
                                         emitted.push_back({prices, reader.value()});
                                     },
                                     sleeper};
        boost::asio::co_spawn(io.executor(), market_feed::run_market_feed(std::move(feed)), boost::asio::detached);
    }

    std::size_t emitted_count() {
        std::lock_guard lock(mutex);
        return emitted.size();
    }

    // Sends the map as the mids member of the data on the allMids channel, the same shape the
    // parser tests write out by hand.
    static void push_mids(test_support::FakeExchange& exchange, nlohmann::json mids) {
        exchange.push("allMids", {{"mids", std::move(mids)}});
    }

    platform::log::Capture capture;
    test_support::FakeExchange mainnet;
    test_support::FakeExchange testnet;
    platform::runtime::LatestValue<MidPrices> channel = platform::runtime::make_latest(MidPrices{});
    // Subscribed while the fixture is being built, because start() moves the publisher away. It
    // must stay declared after the channel.
    MidPriceReader reader = channel.publisher.subscribe();
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    std::mutex mutex;
    // The first map is the one given to the callback, the second is what the channel's reader held
    // at that moment.
    std::vector<std::pair<MidPrices, MidPrices>> emitted;
    test_support::IoThread io;  // last: stops before the state above goes
};

TEST_F(MarketFeed, PublishesEveryMessageBeforeEmittingIt) {
    start();
    // Waiting for the subscription ensures the feed is connected before anything is pushed.
    // Subscribing alone publishes nothing, so the channel still holds its initial empty map.
    ASSERT_TRUE(eventually([&] { return mainnet.subscriptions().size() == 1; }));
    EXPECT_EQ(mainnet.subscriptions()[0].subscription, (nlohmann::json{{"type", "allMids"}}));
    EXPECT_TRUE(reader.value().empty());
    EXPECT_EQ(emitted_count(), 0u);
    // The feed logs the connection on its own task, which may come after the peer saw the subscription.
    EXPECT_TRUE(eventually([&] { return capture.contains(platform::log::Level::Info, "market feed connected"); }));

    push_mids(mainnet, {{"BTC", "97000.5"}, {"ETH", "3412.25"}});
    ASSERT_TRUE(eventually([&] { return emitted_count() == 1; }));
    push_mids(mainnet, {{"ETH", "3412.25"}});  // a coin missing from the next message is gone
    push_mids(mainnet, {{"ETH", "3412.25"}});  // the same map again is published again
    ASSERT_TRUE(eventually([&] { return emitted_count() == 3; }));

    // Held to the end of the test because emitted is read directly. Calling emitted_count() from
    // here on would deadlock, as the mutex is not recursive.
    std::lock_guard lock(mutex);
    EXPECT_EQ(emitted[0].first, (MidPrices{{"BTC", 97000.5}, {"ETH", 3412.25}}));
    // Equal pairs show the order: had the callback run before publishing, the first message would
    // have been paired with the empty map and the second with the map that still had BTC.
    for (const auto& [pushed, seen] : emitted) EXPECT_EQ(pushed, seen);
    EXPECT_EQ(reader.value(), (MidPrices{{"ETH", 3412.25}}));
    EXPECT_TRUE(sleeper->pauses().empty());
}

TEST_F(MarketFeed, NetworkSwitchReconnectsAtTheNextMessage) {
    start();
    ASSERT_TRUE(eventually([&] { return mainnet.subscriptions().size() == 1; }));
    push_mids(mainnet, {{"BTC", "97000.5"}});
    ASSERT_TRUE(eventually([&] { return emitted_count() == 1; }));

    set_network_config(Network::Testnet);
    // Gives an unwanted early reconnection time to show itself; there is no event to wait for when
    // nothing should happen.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(testnet.subscriptions().empty());  // nothing happens until a message arrives

    // This message only wakes the feed, which then finds that the network has changed. Its price
    // of 1.0 must reach neither the reader nor the callback.
    push_mids(mainnet, {{"BTC", "1.0"}});  // the old network's message is dropped
    ASSERT_TRUE(eventually([&] { return testnet.subscriptions().size() == 1; }));
    // The feed asked for one pause of two seconds before opening the new stream, although the
    // sleeper really waited 20 ms.
    EXPECT_EQ(sleeper->pauses(), std::vector<std::chrono::steady_clock::duration>{std::chrono::seconds(2)});
    EXPECT_TRUE(capture.contains(platform::log::Level::Info, "network changed, reconnecting market feed"));
    EXPECT_EQ(reader.value(), (MidPrices{{"BTC", 97000.5}}));  // the old map stays until new data
    ASSERT_TRUE(eventually([&] { return mainnet.server().ws_sessions_open() == 0; }));

    push_mids(testnet, {{"BTC", "96000"}});
    // One map from before the switch and one from after it make 2; the dropped message adds none.
    ASSERT_TRUE(eventually([&] { return emitted_count() == 2; }));
    EXPECT_EQ(reader.value(), (MidPrices{{"BTC", 96000.0}}));
}

// The network is compared when a message arrives, so leaving mainnet and returning before then
// goes unnoticed: the message is emitted and the first session stays the only one.
TEST_F(MarketFeed, SwitchesThatCancelOutCauseNoReconnection) {
    start();
    ASSERT_TRUE(eventually([&] { return mainnet.subscriptions().size() == 1; }));
    set_network_config(Network::Testnet);
    set_network_config(Network::Mainnet);
    push_mids(mainnet, {{"BTC", "1.5"}});
    ASSERT_TRUE(eventually([&] { return emitted_count() == 1; }));
    EXPECT_EQ(mainnet.server().ws_sessions_opened(), 1u);
    EXPECT_TRUE(sleeper->pauses().empty());
}

TEST_F(MarketFeed, LostConnectionIsOnlyLogged) {
    start();
    ASSERT_TRUE(eventually([&] { return mainnet.subscriptions().size() == 1; }));
    mainnet.server().drop_connections();
    // The second connected line shows that the stream came back after the drop, with a single
    // warning logged in between.
    ASSERT_TRUE(eventually([&] { return capture.with_message("market feed connected").size() == 2; }));
    const auto warnings = capture.with_message("market feed disconnected");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, platform::log::Level::Warn);
    EXPECT_EQ(warnings[0].target, "tarnwell_app::market_feed");

    // The fake's list also keeps the subscription from before the drop, so the repeated one brings
    // it to 2.
    ASSERT_TRUE(eventually([&] { return mainnet.subscriptions().size() == 2; }));  // re-sent by the client
    push_mids(mainnet, {{"SOL", "150.25"}});
    ASSERT_TRUE(eventually([&] { return emitted_count() == 1; }));
    EXPECT_TRUE(sleeper->pauses().empty());  // the same cycle: no pause, no new connection by the feed
}

// The price feed takes a place in the allowance of new connections only while more are free
// than the engine's streams need; its first connection, when none is left for it, does without.
TEST_F(MarketFeed, LeavesTheEngineStreamsTheirPlacesInTheAllowanceOfConnections) {
    namespace xc = platform::exchange_client;
    constexpr std::size_t kAllowance = 30;
    struct Case {
        const char* name;
        // Places used up before the feed connects, and places still free afterwards. With none
        // taken, the feed uses one of 30 and leaves 29. With just the kept number free, it
        // connects without taking a place and that number stays the same.
        std::size_t taken_before;
        std::size_t free_after;
    };
    const Case cases[] = {
        {"more free than kept", 0, kAllowance - 1},
        {"as many free as kept", kAllowance - xc::kConnectionsKeptForEngineStreams,
         xc::kConnectionsKeptForEngineStreams},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::FakeExchange exchange;
        Peers peers;
        peers.exchange_mainnet = {exchange.http_base(), exchange.ws_url(), exchange.trust()};
        // A zero duration means that a place was free and is now taken; any other result means
        // none was left. Peers is created anew for each case, so each starts with a full
        // allowance.
        const auto take = [&] { return peers.exchange_ws_opens->take(std::chrono::steady_clock::now()); };
        for (std::size_t n = 0; n < c.taken_before; ++n) ASSERT_EQ(take(), std::chrono::steady_clock::duration::zero());

        auto stream = market_feed::exchange_streams(io.executor(), peers)(Network::Mainnet);
        stream->subscribe(xc::subscriptions::all_mids());
        // The feed's connection must be made before the free places are counted, because the count
        // below uses them all up.
        ASSERT_TRUE(eventually([&] { return exchange.subscriptions().size() == 1; }));
        std::size_t free = 0;
        while (take() == std::chrono::steady_clock::duration::zero()) ++free;
        EXPECT_EQ(free, c.free_after);
        stream->stop();
    }
}

TEST_F(MarketFeed, EndedStreamPausesThenConnectsAgain) {
    std::mutex streams_mutex;
    std::vector<std::shared_ptr<platform::exchange_client::ScriptedStream>> streams;
    // The opener runs on the feed's side while the test looks streams up by index, so the list has
    // a mutex of its own.
    start([&](Network) {
        auto stream = std::make_shared<platform::exchange_client::ScriptedStream>(io.executor());
        std::lock_guard lock(streams_mutex);
        streams.push_back(stream);
        return stream;
    });
    // Gives null until the feed has opened that many streams, which lets the test poll for the
    // second one.
    auto stream = [&](std::size_t i) {
        std::lock_guard lock(streams_mutex);
        return i < streams.size() ? streams[i] : nullptr;
    };
    ASSERT_TRUE(eventually([&] { return stream(0) != nullptr; }));
    stream(0)->push_message(R"({"channel":"allMids","data":{"mids":{"BTC":"1"}}})");
    // The stream ends right after its message is queued. That message must still be emitted, and
    // the ended stream must be stopped, with one pause before its replacement is opened.
    stream(0)->finish();
    ASSERT_TRUE(eventually([&] { return stream(1) != nullptr; }));
    EXPECT_TRUE(stream(0)->stopped());
    EXPECT_EQ(sleeper->pauses().size(), 1u);
    EXPECT_EQ(stream(1)->subscriptions().size(), 1u);
    EXPECT_EQ(emitted_count(), 1u);
}

}  // namespace
