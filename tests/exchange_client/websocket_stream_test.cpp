// The live subscription stream against the fake exchange's "/ws" over TLS.

#include "platform/exchange_client/websocket_stream.hpp"

#include "platform/exchange_client/scripted_stream.hpp"
#include "platform/log/capture.hpp"
#include "platform/runtime/join_handle.hpp"
#include "platform/runtime/manual_time.hpp"
#include "tests/support/exchange_messages.hpp"
#include "tests/support/fake_exchange.hpp"
#include "tests/support/io_thread.hpp"
#include "tests/support/stalling_peer.hpp"

#include <gtest/gtest.h>

namespace platform::exchange_client {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::eventually;
namespace messages = test_support::messages;

// Gives an empty name for items that are not messages and for JSON objects without a channel, and
// "<not json>" for text that does not parse or is not an object. Tests can so compare one string
// without first checking the kind of item.
std::string channel_of(const StreamItem& item) {
    const auto* message = std::get_if<Message>(&item);
    if (!message) return {};
    const json parsed = json::parse(message->text, nullptr, false);
    return parsed.is_object() ? parsed.value("channel", "") : "<not json>";
}

// Reads `stream` to its end as the market reader would, accepting each trades message.
boost::asio::awaitable<void> read_accepting_trades(std::shared_ptr<SubscriptionStream> stream) {
    for (;;) {
        const StreamItem item = co_await stream->next();
        // Only End finishes the loop. Connected and Disconnected are read past, since the stream
        // reconnects by itself and goes on under the same handle.
        if (std::holds_alternative<End>(item)) co_return;
        if (channel_of(item) == "trades") stream->accepted();
    }
}

// Sets a stream running on the io thread against a fake exchange, while the test body steers both
// from its own thread and takes one item at a time. gtest builds a new fixture for each test, so
// session, ping and subscription counts start at zero. Tests that loop over faults or feeds make
// their own exchange and clock per case for the same reason.
class WebSocketStreamTest : public ::testing::Test {
protected:
    // The stream starts connecting by itself, before anyone reads from it or subscribes; the retry
    // test counts its attempts before the first next().
    std::shared_ptr<SubscriptionStream> open(StreamOptions options = {}) {
        return open_subscription_stream(io.executor(), Endpoints{fake.http_base(), fake.ws_url(), fake.trust()}, options);
    }
    StreamItem next(SubscriptionStream& stream) { return io.run(stream.next()); }
    // Reports the message read last accepted, and lets the report arrive before time moves on.
    void accept(SubscriptionStream& stream) {
        stream.accepted();
        // The empty coroutine makes a round trip through the io executor. Without it
        // time->advance() could overtake the report, and the silence would be measured from an
        // earlier message.
        io.run([]() -> boost::asio::awaitable<bool> { co_return true; }());
    }
    // Reads until an item that is not a message of `skip`ped channel.
    StreamItem next_skipping(SubscriptionStream& stream, std::initializer_list<std::string> skip) {
        for (;;) {
            StreamItem item = next(stream);
            const auto channel = channel_of(item);
            // Items that are not messages have an empty channel, so Connected, Disconnected and
            // End come through unless a caller skips "".
            if (std::find(skip.begin(), skip.end(), channel) == skip.end()) return item;
        }
    }

    // The heartbeat, the silence bound and the retry delays on manual time. A ping's write
    // ends in real time, which a step of manual time can outrun; the write limit is put past
    // every step so that only silence ends a connection here.
    StreamOptions manual_time() const {
        StreamOptions options;
        // One object is both clock and sleeper, so a single advance() moves the time the stream
        // measures and wakes what it waits for.
        options.clock = time;
        options.sleeper = time;
        options.liveness.write_limit = 1h;
        return options;
    }
    // Lets `duration` pass once the connection's watch waits for time.
    void advance_watched(std::chrono::milliseconds duration) {
        // Advancing before the watch sleeps would start its wait from the later time, and the step
        // would be lost to it.
        ASSERT_TRUE(eventually([&] { return time->sleeping() == 1; }));
        time->advance(duration);
    }

    test_support::IoThread io;
    test_support::FakeExchange fake;
    std::shared_ptr<runtime::ManualTime> time = std::make_shared<runtime::ManualTime>();
};

TEST_F(WebSocketStreamTest, ConnectsSubscribesAndSkipsTheGreeting) {
    auto stream = open();
    stream->subscribe(subscriptions::trades("BTC"));
    stream->subscribe(subscriptions::candle("BTC", "1m"));
    EXPECT_EQ(next(*stream), StreamItem(Connected{}));
    // The greeting "Websocket connection established." is not JSON and never shows up.
    EXPECT_EQ(channel_of(next(*stream)), "subscriptionResponse");
    EXPECT_EQ(channel_of(next(*stream)), "subscriptionResponse");

    fake.push("trades", messages::trades({{}}));
    const auto item = next(*stream);
    EXPECT_EQ(channel_of(item), "trades");
    EXPECT_EQ(json::parse(std::get<Message>(item).text)["data"][0]["px"], "97000.5");

    const auto subs = fake.subscriptions();
    ASSERT_EQ(subs.size(), 2u);
    // The parsed form is a json value, which sorts its keys, so coin stands before type. The raw
    // text checked next keeps the order in which the client wrote them, and its index 1 shows that
    // subscriptions go out in the order they were made.
    EXPECT_EQ(subs[0].subscription.dump(), R"({"coin":"BTC","type":"trades"})");
    EXPECT_EQ(fake.server().ws_texts().at(1), R"({"method":"subscribe","subscription":{"type":"candle","coin":"BTC","interval":"1m"}})");
}

TEST_F(WebSocketStreamTest, ANonJsonFrameAfterTheFirstIsPassedOn) {
    test_support::FakeExchange::Options options;
    // With no greeting the first frame is the allMids message, so the test also shows that a first
    // frame that is JSON is delivered and not dropped as a greeting.
    options.greeting.clear();
    test_support::FakeExchange quiet(options);
    auto stream = open_subscription_stream(io.executor(), Endpoints{quiet.http_base(), quiet.ws_url(), quiet.trust()});
    EXPECT_EQ(next(*stream), StreamItem(Connected{}));
    // The client has its handshake's answer before the server holds the session: a push sent
    // sooner reaches no one.
    ASSERT_TRUE(test_support::eventually([&] { return quiet.ws_sessions_open() == 1; }));
    quiet.push("allMids", messages::all_mids({{"BTC", "97000.5"}}));
    EXPECT_EQ(channel_of(next(*stream)), "allMids");
    quiet.server().broadcast_text("plain text");
    EXPECT_EQ(next(*stream), StreamItem(Message{"plain text"}));
}

TEST_F(WebSocketStreamTest, ReconnectsAtOnceAndResubscribesEveryChannelAfterADrop) {
    auto stream = open();
    const std::vector<nlohmann::ordered_json> subs = {subscriptions::trades("BTC"), subscriptions::l2_book("BTC"),
                                                      subscriptions::user_fills("0xabc"), subscriptions::all_mids()};
    for (const auto& sub : subs) stream->subscribe(sub);
    EXPECT_EQ(next(*stream), StreamItem(Connected{}));
    // A push before the trades subscription has arrived could miss it; waiting for all four also
    // makes the later count exact.
    ASSERT_TRUE(test_support::eventually([&] { return fake.subscriptions().size() == subs.size(); }));
    fake.push("trades", messages::trades({{}}));
    EXPECT_EQ(channel_of(next_skipping(*stream, {"subscriptionResponse"})), "trades");

    fake.server().drop_connections();
    EXPECT_EQ(next_skipping(*stream, {"subscriptionResponse"}), StreamItem(Disconnected{}));
    EXPECT_EQ(next(*stream), StreamItem(Connected{}));
    ASSERT_TRUE(test_support::eventually([&] { return fake.subscriptions().size() == 2 * subs.size(); }));

    const auto received = fake.subscriptions();
    for (std::size_t i = 0; i < subs.size(); ++i) {
        // Entries 4 to 7 are the repeats, in the order the subscriptions were first made. Sessions
        // count from 1, so the reconnected one is 2.
        EXPECT_EQ(received[subs.size() + i].session, 2u);
        EXPECT_EQ(received[subs.size() + i].subscription, json(subs[i]));
    }
    fake.push("l2Book", messages::l2_book("BTC", 1, {{"97000.0", "1.5", 3}}, {{"97001.0", "2.0", 1}}));
    EXPECT_EQ(channel_of(next_skipping(*stream, {"subscriptionResponse"})), "l2Book");
}

TEST_F(WebSocketStreamTest, SubscriptionMadeWhileConnectedIsSentAndRepeated) {
    auto stream = open();
    EXPECT_EQ(next(*stream), StreamItem(Connected{}));
    stream->subscribe(subscriptions::bbo("ETH"));
    // Reading the acknowledgement first makes sure the subscription went out on the first
    // connection; otherwise the close could come before it and session 2 would carry the only
    // copy.
    EXPECT_EQ(channel_of(next(*stream)), "subscriptionResponse");
    fake.server().close_websockets();
    EXPECT_EQ(next(*stream), StreamItem(Disconnected{}));
    EXPECT_EQ(next(*stream), StreamItem(Connected{}));
    EXPECT_EQ(channel_of(next(*stream)), "subscriptionResponse");
    EXPECT_EQ(fake.subscriptions().back().session, 2u);
    EXPECT_EQ(fake.subscriptions().back().subscription.dump(), R"({"coin":"ETH","type":"bbo"})");
}

TEST_F(WebSocketStreamTest, HeartbeatKeepsAnIdleClosingServerFromClosing) {
    fake.server().set_ws_idle_close(300ms);
    StreamOptions options;
    // Five heartbeats of 60 ms fit into the 300 ms idle limit. Ten pongs take about 600 ms, twice
    // that limit, so a server that did not count the pings as traffic would have closed by then.
    options.liveness.heartbeat = 60ms;
    auto stream = open(options);
    EXPECT_EQ(next(*stream), StreamItem(Connected{}));
    // Each ping is answered with a pong message on the stream.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(channel_of(next(*stream)), "pong");
    EXPECT_GE(fake.pings_received(), 10u);
    EXPECT_EQ(fake.server().ws_sessions_opened(), 1u);
    EXPECT_EQ(fake.server().ws_texts().front(), R"({"method":"ping"})");
}

TEST_F(WebSocketStreamTest, IdleCloseByTheServerIsADropFollowedByAReconnect) {
    fake.server().set_ws_idle_close(150ms);
    auto stream = open();  // the 15 s heartbeat is far too slow for this server
    stream->subscribe(subscriptions::order_updates("0xabc"));
    EXPECT_EQ(next(*stream), StreamItem(Connected{}));
    EXPECT_EQ(next_skipping(*stream, {"subscriptionResponse"}), StreamItem(Disconnected{}));
    EXPECT_EQ(next(*stream), StreamItem(Connected{}));
    EXPECT_EQ(channel_of(next(*stream)), "subscriptionResponse");
    EXPECT_EQ(fake.subscriptions().back().session, 2u);
}

TEST_F(WebSocketStreamTest, RetriesUntilTheServerAcceptsAndEndsOnStop) {
    fake.server().set_refuse_connections(true);
    StreamOptions options;
    options.retry_delay_first = 10ms;
    options.retry_delay_max = 40ms;
    auto stream = open(options);
    ASSERT_TRUE(test_support::eventually([&] { return fake.server().connections_accepted() >= 3; }));
    fake.server().set_refuse_connections(false);
    EXPECT_EQ(next(*stream), StreamItem(Connected{}));  // no Disconnected for attempts that never connected

    stream->stop();
    EXPECT_EQ(next(*stream), StreamItem(End{}));
    EXPECT_EQ(next(*stream), StreamItem(End{}));
    ASSERT_TRUE(test_support::eventually([&] { return fake.server().ws_sessions_open() == 0; }));
}

// A silent connection is replaced in both halves of the test; what differs is the wait before the
// next attempt. After 30 s of accepted data the stream reopens at once, while a connection that
// brought no data costs the first retry delay.
TEST_F(WebSocketStreamTest, ASilentConnectionIsReplacedAndReopenedAtOnceOnlyIfItsDataKeptComing) {
    log::Capture logs;
    auto stream = open(manual_time());
    stream->subscribe(subscriptions::trades("BTC"));
    EXPECT_EQ(next(*stream), StreamItem(Connected{}));
    EXPECT_EQ(channel_of(next(*stream)), "subscriptionResponse");
    // Data the reader accepts at 0, 15 and 30 s: the connection works.
    for (int n = 0; n < 3; ++n) {
        if (n > 0) advance_watched(15s);
        fake.push("trades", messages::trades({{}}));
        EXPECT_EQ(channel_of(next_skipping(*stream, {"pong"})), "trades");
        accept(*stream);
    }

    // TCP stays up, nothing arrives: the pings at 45 s and 60 s go unanswered, and 35 s
    // without data end the connection.
    fake.set_silent(true);
    // Pings 1 and 2 went out at 15 s and 30 s in the loop above, so these are 3 and 4. Waiting for
    // each count makes sure the ping was written before time moves again.
    for (std::size_t ping = 3; ping <= 4; ++ping) {
        advance_watched(15s);
        ASSERT_TRUE(eventually([&] { return fake.pings_received() == ping; }));
    }
    // This reaches 65 s, which is 35 s after the last accepted message at 30 s.
    advance_watched(5s);
    ASSERT_TRUE(eventually([&] { return logs.with_message("WebSocket connection silent, replacing it").size() == 1; }));
    EXPECT_EQ(next_skipping(*stream, {"pong"}), StreamItem(Disconnected{}));
    // No time is advanced before this read, so Connected can come only from a reconnect without a
    // delay.
    EXPECT_EQ(next(*stream), StreamItem(Connected{}));
    auto warnings = logs.with_message("WebSocket connection silent, replacing it");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(warnings[0].field("silent_ms"), "35000");

    // A connection silent from its start is replaced too, after the first retry delay.
    advance_watched(35s);
    EXPECT_EQ(next(*stream), StreamItem(Disconnected{}));
    // The 250 ms sleep shows that the stream is between connections; the exchange may now speak
    // again, and the third connection gets its acknowledgement.
    ASSERT_TRUE(eventually([&] { return time->sleeping() == 1 && time->sleeps().back() == 250ms; }));
    fake.set_silent(false);
    time->advance(250ms);
    EXPECT_EQ(next(*stream), StreamItem(Connected{}));
    EXPECT_EQ(channel_of(next(*stream)), "subscriptionResponse");
    EXPECT_EQ(logs.with_message("WebSocket connection silent, replacing it").size(), 2u);
    EXPECT_EQ(fake.server().ws_sessions_opened(), 3u);
    EXPECT_EQ(fake.subscriptions().size(), 3u);
}

TEST_F(WebSocketStreamTest, OnlyMessagesTheReaderAcceptsKeepAConnectionAlive) {
    log::Capture logs;
    auto stream = open(manual_time());
    stream->subscribe(subscriptions::trades("BTC"));
    EXPECT_EQ(next(*stream), StreamItem(Connected{}));
    EXPECT_EQ(channel_of(next(*stream)), "subscriptionResponse");
    fake.push("trades", messages::trades({{}}));
    EXPECT_EQ(channel_of(next(*stream)), "trades");
    accept(*stream);

    // Every 10 s a frame that names the subscription's channel but that the reader cannot read.
    for (int n = 1; n <= 3; ++n) {
        advance_watched(10s);
        // The # signs make the text invalid JSON, a different one each time, while its first 20
        // characters still name the channel. channel_of() would give "<not json>", so the raw
        // start is compared.
        fake.server().broadcast_text(R"({"channel":"trades",)" + std::string(n, '#') + "}");
        EXPECT_EQ(std::get<Message>(next_skipping(*stream, {"pong"})).text.substr(0, 20), R"({"channel":"trades",)");
    }
    // 10 + 10 + 10 + 5 = 35 s since the one accepted message. Had any of the three frames or the
    // pongs counted, the connection would still be within its bound.
    advance_watched(5s);
    ASSERT_TRUE(eventually([&] { return logs.with_message("WebSocket connection silent, replacing it").size() == 1; }));
    EXPECT_EQ(next_skipping(*stream, {"pong"}), StreamItem(Disconnected{}));
    EXPECT_EQ(logs.with_message("WebSocket connection silent, replacing it")[0].field("silent_ms"), "35000");
}

// A completed handshake, a message or even one accepted message does not reset the retry delay. A
// stream that took any of these for success would reconnect to such a peer over and over without
// growing pauses.
TEST_F(WebSocketStreamTest, APeerThatBreaksEachConnectionBeforeAMessageGetsTheRetrySchedule) {
    struct Case {
        const char* name;
        std::function<void(test_support::FakeExchange&)> fault;
    };
    const std::vector<Case> cases{
        // The greeting, then one frame over the 16 MiB the client accepts.
        {"oversized frame", [](auto& exchange) { exchange.set_oversized_frame(std::size_t{17} << 20); }},
        // A message, but no data: an exchange refusing connections.
        {"error and a clean close", [](auto& exchange) { exchange.set_refusal("Too many connections"); }},
        // One message the reader accepts, then a clean close.
        {"close after the first data", [](auto& exchange) { exchange.set_close_after_first_data(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::FakeExchange exchange;
        c.fault(exchange);
        auto time = std::make_shared<runtime::ManualTime>();
        StreamOptions options;
        options.clock = time;
        options.sleeper = time;
        options.liveness.heartbeat = 1h;
        options.liveness.silence_limit = 2h;
        options.liveness.write_limit = 1h;  // so every wait under an hour is a retry delay
        auto stream = open_subscription_stream(
            io.executor(), Endpoints{exchange.http_base(), exchange.ws_url(), exchange.trust()}, options);
        stream->subscribe(subscriptions::trades("BTC"));
        // The reader must run alongside, because the third case needs its message accepted while
        // this thread moves the time.
        auto reader = runtime::spawn(io.executor(), read_accepting_trades(stream));
        std::vector<std::chrono::milliseconds> pauses;
        // The first five pauses add up to 7.75 s and each later one adds 5 s: 27.75 s after nine,
        // 32.75 s after ten, so the loop ends with ten pauses.
        for (std::chrono::milliseconds elapsed{0}; elapsed < 30s;) {
            // While a connection is up its watch sleeps for an hour or more; a last sleep under 1h
            // means that the connection has ended and the retry delay runs.
            ASSERT_TRUE(eventually([&] { return time->sleeping() == 1 && time->sleeps().back() < 1h; }));
            pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(time->sleeps().back()));
            EXPECT_EQ(exchange.server().ws_sessions_opened(), pauses.size());
            elapsed += pauses.back();
            time->advance(pauses.back());
        }
        // The delay doubles from 250 ms and is held at 5 s, where the next doubling would give 8
        // s.
        const std::vector<std::chrono::milliseconds> schedule{250ms, 500ms, 1s, 2s, 4s, 5s, 5s, 5s, 5s, 5s};
        EXPECT_EQ(pauses, schedule);
        stream->stop();
        EXPECT_TRUE(eventually([&] { return reader.is_finished(); }));
    }
}

TEST_F(WebSocketStreamTest, AConnectionThatAnswersOnlyPingsIsReplacedAfterTheSilenceBound) {
    struct Case {
        const char* feed;
        nlohmann::ordered_json subscription;
        std::string channel;
        json data;
    };
    const std::vector<Case> cases{
        {"market stream", subscriptions::trades("BTC"), "trades", messages::trades({{}})},
        {"price feed", subscriptions::all_mids(), "allMids", messages::all_mids({{"BTC", "97000.5"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feed);
        log::Capture logs;
        test_support::FakeExchange exchange;
        auto time = std::make_shared<runtime::ManualTime>();
        StreamOptions options;
        options.clock = time;
        options.sleeper = time;
        auto stream = open_subscription_stream(
            io.executor(), Endpoints{exchange.http_base(), exchange.ws_url(), exchange.trust()}, options);
        stream->subscribe(c.subscription);
        EXPECT_EQ(next(*stream), StreamItem(Connected{}));
        EXPECT_EQ(channel_of(next(*stream)), "subscriptionResponse");
        exchange.push(c.channel, c.data);
        EXPECT_EQ(channel_of(next(*stream)), c.channel);
        accept(*stream);

        // The feed stalls behind a live socket: each ping is answered, nothing else arrives.
        exchange.set_pongs_only(true);
        for (int ping = 0; ping < 2; ++ping) {
            ASSERT_TRUE(eventually([&] { return time->sleeping() == 1; }));
            time->advance(15s);
            // The pong is read before time moves on, so it has reached the client and had its
            // chance to count as life. The bound still runs from the accepted message: 15 + 15 + 5
            // = 35 s.
            EXPECT_EQ(channel_of(next(*stream)), "pong");
        }
        ASSERT_TRUE(eventually([&] { return time->sleeping() == 1; }));
        time->advance(5s);
        const auto message = "WebSocket connection silent, replacing it";
        ASSERT_TRUE(eventually([&] { return logs.with_message(message).size() == 1; }));
        EXPECT_EQ(logs.with_message(message)[0].level, log::Level::Warn);
        EXPECT_EQ(logs.with_message(message)[0].field("silent_ms"), "35000");
        EXPECT_EQ(logs.with_message(message)[0].field("url"), exchange.ws_url());
        EXPECT_EQ(next(*stream), StreamItem(Disconnected{}));
        // One message does not make a working connection: the next one waits the retry delay.
        ASSERT_TRUE(eventually([&] { return time->sleeping() == 1 && time->sleeps().back() == 250ms; }));
        time->advance(250ms);
        EXPECT_EQ(next(*stream), StreamItem(Connected{}));
        EXPECT_EQ(exchange.server().ws_sessions_opened(), 2u);
        stream->stop();
    }
}

TEST_F(WebSocketStreamTest, StopEndsAConnectionBeingOpenedAtOnce) {
    using Stage = test_support::StallingPeer::Stage;
    for (const Stage stage : {Stage::tls_handshake, Stage::upgrade}) {
        SCOPED_TRACE(stage == Stage::tls_handshake ? "TLS handshake" : "upgrade");
        test_support::StallingPeer peer(stage);
        StreamOptions options;
        options.connect_timeout = 1h;  // nothing but the stop can end the attempt
        auto stream = open_subscription_stream(io.executor(), Endpoints{fake.http_base(), peer.ws_url(), peer.trust()},
                                               options);
        // Stopping earlier could catch the attempt before it reached the stage under test.
        ASSERT_TRUE(eventually([&] { return peer.connections_stalled() == 1; }));
        stream->stop();
        ASSERT_TRUE(eventually([&] { return peer.connections_closed_by_client() == 1; }));
        EXPECT_EQ(next(*stream), StreamItem(End{}));
    }
}

TEST(ScriptedStream, ReplaysItemsAndRecordsSubscriptions) {
    test_support::IoThread io;
    ScriptedStream stream(io.executor());
    SubscriptionStream& as_interface = stream;
    as_interface.subscribe(subscriptions::trades("BTC"));
    // Items can be queued before anyone reads; they come out in order, and finish() puts End after
    // them.
    stream.push(Connected{});
    stream.push_message(R"({"channel":"pong"})");
    stream.finish();
    EXPECT_EQ(io.run(as_interface.next()), StreamItem(Connected{}));
    EXPECT_EQ(io.run(as_interface.next()), StreamItem(Message{R"({"channel":"pong"})"}));
    EXPECT_EQ(io.run(as_interface.next()), StreamItem(End{}));
    ASSERT_EQ(stream.subscriptions().size(), 1u);
    // The subscription is kept for the test to look at, and it adds no acknowledgement to the
    // items.
    EXPECT_EQ(stream.subscriptions()[0]["type"], "trades");
}

}  // namespace
}  // namespace platform::exchange_client
