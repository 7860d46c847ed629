// The account-equity reader against the fake exchange's "/ws" over TLS, on manual time.

#include "core/ingestion/equity_reader.hpp"

#include "platform/log/capture.hpp"
#include "platform/runtime/join_handle.hpp"
#include "platform/runtime/manual_time.hpp"
#include "tests/ingestion/ingestion_test_support.hpp"
#include "tests/support/exchange_messages.hpp"
#include "tests/support/fake_exchange.hpp"
#include "tests/support/io_thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace brackwater::ingestion {
namespace {

using namespace std::chrono_literals;
using platform::log::Level;
using test_support::eventually;
namespace messages = test_support::messages;

// The address is in mixed case while kUser, which the fixture parses, is all lower case. A match
// on the whole text therefore shows that the reader writes the parsed address out in its
// checksummed form.
constexpr const char* kSubscription =
    R"({"method":"subscribe","subscription":{"type":"clearinghouseState","user":"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"}})";
// The tests follow the reader by waiting for and counting these log messages, so a change of
// wording in the reader has to be made here as well.
constexpr std::string_view kDisconnected = "equity WebSocket disconnected, reconnecting";
constexpr std::string_view kFailed = "equity WebSocket error, reconnecting";
constexpr std::string_view kShutdown = "equity WebSocket shutting down (engine channel closed)";
constexpr std::string_view kSilent = "equity WebSocket silent, replacing it";
// As the application sets them: no heartbeat, 80 s of silence at most.
const platform::net::WatchLimits kLimits{80s, 10s, std::nullopt};

// Both value fields get the same figure, so the tests hold whichever of them the reader takes as
// equity. The short of 0.5 BTC at 97000 is what an Equity event must carry as position size and
// entry price.
nlohmann::json account_push(std::string equity) {
    messages::AccountState state;
    state.cross_account_value = equity;
    state.account_value = equity;
    state.withdrawable = "0.0";
    state.positions = {{"BTC", "-0.5", "97000.0", {}}};
    return messages::clearinghouse_state_push(ingestion_test::kUser, state);
}

// Runs the reader as a task on the io thread while the test thread plays both the exchange
// (through fake) and the engine (through rx). The two sides share only manual time, the channel
// and the log, so a test waits with eventually for the reader to reach a state before it takes its
// next step.
class EquityReaderTest : public ::testing::Test {
protected:
    // The sender moves into the task and the receiver stays in rx, so resetting rx is how a test
    // stops the engine. The dialer gets nullptr where the live feed tests pass a connection
    // allowance, which leaves the pacing of connections to the reader's own back-off.
    void start() {
        platform::runtime::BoundedChannel<EngineEvent> channel(16);
        rx.emplace(std::move(channel.receiver));
        auto dialer = std::make_shared<UrlDialer>(fake.ws_url(), platform::net::WsOptions{fake.trust()}, nullptr,
                                                  TaskTime{time, time});
        auto user = platform::crypto::parse_address(ingestion_test::kUser);
        task.emplace(platform::runtime::spawn(
            io.executor(), run_equity_ws(std::move(channel.sender), *user, "BTC", dialer, TaskTime{time, time}, kLimits)));
    }
    // The reader may be waiting for a frame or sleeping in a back-off. Each poll therefore both
    // closes the sockets and moves time by 30 s, the longest back-off, until the reader runs into
    // the dropped receiver and ends. A task that has already finished passes on the first poll.
    void TearDown() override {
        if (!task) return;
        rx.reset();
        EXPECT_TRUE(eventually([&] {
            fake.server().close_websockets();
            time->advance(30s);
            return task->is_finished();
        }));
    }

    // Counts the texts of all connections since the start, one subscription for each. The
    // comparison is for equality, so a reader that subscribes once too often fails the wait
    // instead of slipping through.
    bool subscribed(std::size_t times) {
        return eventually([&] { return fake.server().ws_texts().size() == times; });
    }
    bool logged(std::string_view message, std::size_t times = 1) {
        return eventually([&] { return logs.with_message(message).size() == times; });
    }
    // Waits for the reader's n-th back-off sleep (1-based) and lets it pass.
    void pass_backoff(std::size_t n) {
        // The sleep must have begun before time moves, or the advance would be spent before it and
        // the reader would wait on. The count takes in every recorded sleep, also a connection's
        // watch waits, so n equals the number of back-offs only where no connection was
        // established. A failed ASSERT leaves this helper only, not the test.
        ASSERT_TRUE(eventually([&] { return time->sleeping() == 1 && time->sleeps().size() == n; }));
        time->advance(time->sleeps().back());
    }
    // Gives the delays in the order they were logged, as text in milliseconds, so "1000" stands
    // for 1 s.
    std::vector<std::string> logged_backoffs() {
        std::vector<std::string> values;
        for (const auto& record : logs.with_message(kFailed)) values.push_back(*record.field("backoff_ms"));
        return values;
    }

    // Members are destroyed from the last to the first: the task and the receiver go before the io
    // thread, and the io thread before the exchange and the log capture that its work uses. Keep
    // this order when adding a member.
    platform::log::Capture logs;
    test_support::FakeExchange fake;
    test_support::IoThread io;
    // Serves as clock and as sleeper for both the dialer and the reader, so one advance moves
    // timestamps, back-off and silence limit together.
    std::shared_ptr<platform::runtime::ManualTime> time = std::make_shared<platform::runtime::ManualTime>();
    std::optional<ingestion_test::EventReceiver> rx;
    std::optional<platform::runtime::JoinHandle> task;
};

TEST_F(EquityReaderTest, SubscribesWithTheChecksummedAddressAndSendsOneEquityPerAccountState) {
    start();
    ASSERT_TRUE(subscribed(1));
    EXPECT_EQ(fake.server().ws_texts().at(0), kSubscription);
    EXPECT_TRUE(logs.contains(Level::Info, "equity WebSocket connected"));

    // A frame of another channel and an account message without its record come first. Neither may
    // produce an event or end the connection.
    fake.push("allMids", messages::all_mids({{"BTC", "97000.5"}}));
    fake.push("clearinghouseState", {{"user", ingestion_test::kUser}});
    fake.push("clearinghouseState", account_push("0.0"));  // no equity: nothing sent
    fake.push("clearinghouseState", account_push("1500.25"));
    fake.push("clearinghouseState", account_push("1500.25"));
    // The channel keeps order, so a first event of 1500.25 shows that the three frames before it
    // sent nothing. Two equal events show that a repeated equity is not dropped. The timestamp is
    // the manual clock's start, as time has not moved in this test.
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(ingestion_test::receive(*rx),
                  EngineEvent(EngineEvent::Equity{1500.25, 1'700'000'000'000'000, -0.5, 97000.0}));
    }
    // Just one warning: an equity of zero is a readable state that sends nothing, not a parse
    // failure.
    const auto warnings = logs.with_message("failed to parse clearinghouseState data");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, Level::Warn);
    EXPECT_EQ(warnings[0].field("error"), "missing field `clearinghouseState`");
    EXPECT_EQ(fake.server().ws_sessions_opened(), 1u);
    // The status empty, as opposed to closed, also shows that the reader still holds its sender.
    EXPECT_EQ(rx->try_recv().status, platform::runtime::TryRecvStatus::empty);
}

TEST_F(EquityReaderTest, APingIsAnsweredWithItsPayloadAndReadingGoesOn) {
    start();
    ASSERT_TRUE(subscribed(1));
    fake.server().ping_websockets("hb-42");
    ASSERT_TRUE(eventually([&] {
        const auto records = fake.server().ws_records();
        return std::any_of(records.begin(), records.end(), [](const test_support::WsRecord& r) {
            return r.kind == test_support::WsRecord::Kind::Pong && r.payload == "hb-42";
        });
    }));
    // An event on the same single session shows that answering the ping did not cost the
    // connection.
    fake.push("clearinghouseState", account_push("10.0"));
    EXPECT_TRUE(ingestion_test::receive(*rx));
    EXPECT_EQ(fake.server().ws_sessions_opened(), 1u);
}

TEST_F(EquityReaderTest, AConnectionWhoseAccountStatesCameFor30sIsReopenedAtOnceAndOneEndingSoonerWaits) {
    start();
    ASSERT_TRUE(subscribed(1));
    for (int n = 0; n < 2; ++n) {
        // The first state has been received before time moves, so the two states lie a full 30 s
        // apart on the reader's clock, which is just enough for the connection to count as
        // working.
        if (n > 0) time->advance(30s);
        fake.push("clearinghouseState", account_push("10.0"));
        ASSERT_TRUE(ingestion_test::receive(*rx));
    }
    fake.server().close_websockets();
    // Time stands still between the close and this second subscription. A reader sleeping in a
    // back-off would never get here.
    ASSERT_TRUE(subscribed(2));
    EXPECT_EQ(fake.server().ws_texts().at(1), kSubscription);
    EXPECT_EQ(logs.with_message(kDisconnected).at(0).level, Level::Warn);
    // No back-off: the only waits are the watch's, for the subscription's write and the silence.
    for (auto sleep : time->sleeps()) EXPECT_TRUE(sleep <= kLimits.silence) << sleep.count();
    EXPECT_TRUE(logs.with_message(kFailed).empty());

    // One account state and a close: paced like a failed connection.
    fake.push("clearinghouseState", account_push("10.0"));
    ASSERT_TRUE(ingestion_test::receive(*rx));
    fake.server().close_websockets();
    ASSERT_TRUE(logged(kFailed, 1));
    EXPECT_EQ(logs.with_message(kFailed)[0].field("error"), "closed before account states came for 30 s");
    EXPECT_EQ(logged_backoffs(), std::vector<std::string>{"1000"});
    // Still two sessions: the reader is now held in its 1 s back-off, which nobody lets pass.
    EXPECT_EQ(fake.server().ws_sessions_opened(), 2u);
}

TEST_F(EquityReaderTest, FailedConnectionsWaitADoublingDelayThatAConnectionEndingCleanlyResets) {
    fake.server().set_refuse_connections(true);
    start();
    // Six waits pass and the seventh is left running, so that the refusal can be lifted before the
    // next attempt. Doubling would give 32 s for the sixth wait; the cap makes it 30 s, and the
    // seventh stays there.
    for (std::size_t n = 1; n <= 6; ++n) pass_backoff(n);
    ASSERT_TRUE(eventually([&] { return time->sleeping() == 1 && time->sleeps().size() == 7; }));
    EXPECT_EQ(logged_backoffs(), (std::vector<std::string>{"1000", "2000", "4000", "8000", "16000", "30000", "30000"}));
    for (const auto& record : logs.with_message(kFailed)) {
        EXPECT_EQ(record.level, Level::Error);
        EXPECT_FALSE(record.field("error")->empty());
    }
    std::vector<std::chrono::milliseconds> waits;
    for (auto sleep : time->sleeps()) waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(sleep));
    // The delays actually slept must agree with those logged. The exact match also shows that
    // refused connections cause no other sleep.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s}));

    // The eighth attempt gets through; its clean end after 30 s of account states puts the
    // delay back to 1 s.
    fake.server().set_refuse_connections(false);
    // Ends the seventh wait. The refusal is lifted first because the attempt follows as soon as
    // the reader wakes.
    time->advance(30s);
    ASSERT_TRUE(subscribed(1));
    for (int n = 0; n < 2; ++n) {
        if (n > 0) time->advance(30s);
        fake.push("clearinghouseState", account_push("10.0"));
        ASSERT_TRUE(ingestion_test::receive(*rx));
    }
    // Refusing again before the close makes the immediate reconnect fail. That is the eighth
    // failure, and its logged delay shows whether the schedule went back to 1 s or stayed at 30 s.
    fake.server().set_refuse_connections(true);
    fake.server().close_websockets();
    ASSERT_TRUE(logged(kFailed, 8));
    EXPECT_EQ(logged_backoffs().back(), "1000");
    // Only the connection that ended cleanly logs this message; the eight failures do not.
    EXPECT_EQ(logs.with_message(kDisconnected).size(), 1u);
}

TEST_F(EquityReaderTest, ASilentConnectionIsReplacedAfterTheSilenceBound) {
    start();
    ASSERT_TRUE(subscribed(1));
    fake.push("clearinghouseState", account_push("10.0"));
    ASSERT_TRUE(ingestion_test::receive(*rx));

    // TCP stays up, nothing arrives (not even the exchange's idle close).
    fake.set_silent(true);
    // The silence wait has to be running before time moves. No time has passed since the account
    // state, so 80 s reaches the bound exactly.
    ASSERT_TRUE(eventually([&] { return time->sleeping() == 1; }));
    time->advance(80s);
    ASSERT_TRUE(logged(kSilent, 1));
    EXPECT_EQ(logs.with_message(kSilent)[0].field("silent_ms"), "80000");
    // One account state does not make a working connection; the delay is still the first.
    pass_backoff(2);
    ASSERT_TRUE(subscribed(2));

    // Silent from its start: replaced as well, and the delay grows.
    ASSERT_TRUE(eventually([&] { return time->sleeping() == 1; }));
    time->advance(80s);
    ASSERT_TRUE(logged(kSilent, 2));
    ASSERT_TRUE(logged(kFailed, 2));
    EXPECT_EQ(logged_backoffs(), (std::vector<std::string>{"1000", "2000"}));
    // The exchange has stayed silent throughout, and the second connection's replacement is still
    // waiting out its 2 s.
    EXPECT_EQ(fake.server().ws_sessions_opened(), 2u);
}

TEST_F(EquityReaderTest, OnlyAccountStatesKeepAConnectionAlive) {
    start();
    ASSERT_TRUE(subscribed(1));
    fake.push("clearinghouseState", account_push("10.0"));
    ASSERT_TRUE(ingestion_test::receive(*rx));

    // Every 30 s a frame arrives that shows the socket up but carries no account state.
    const std::vector<std::string> frames{R"({"channel":"pong"})",
                                          R"({"channel":"error","data":"Websocket error"})"};
    for (std::size_t n = 0; n < frames.size(); ++n) {
        ASSERT_TRUE(eventually([&] { return time->sleeping() == 1; }));
        time->advance(30s);
        fake.server().broadcast_text(frames[n]);
        // The reader answers a ping only after it has taken in the frame before it.
        const std::string probe = "after-" + std::to_string(n);
        // Each ping has a payload of its own, since a repeated one could be matched by the pong to
        // an earlier ping.
        fake.server().ping_websockets(probe);
        ASSERT_TRUE(eventually([&] {
            const auto records = fake.server().ws_records();
            return std::any_of(records.begin(), records.end(), [&](const test_support::WsRecord& r) {
                return r.kind == test_support::WsRecord::Kind::Pong && r.payload == probe;
            });
        }));
    }
    // The state came at 0 s and the frames at 30 s and 60 s, so this reaches 80 s since the state
    // but only 20 s since the last frame. Had either frame counted, no silence would be reported.
    time->advance(20s);
    ASSERT_TRUE(logged(kSilent, 1));
    EXPECT_EQ(logs.with_message(kSilent)[0].field("silent_ms"), "80000");
}

// An account-state message keeps the connection only when it reads whole into an account state,
// with or without equity; one that does not read shows only that the socket is up.
struct AccountStateCase {
    const char* name;
    nlohmann::json data;
    bool keeps_the_connection;
};

// The pointer must name a field that exists: on a mutable value, operator[] creates a missing one,
// and the message would then stay readable. Passing nullptr keeps the key and sets it to null.
nlohmann::json with_field(const nlohmann::json& push, const nlohmann::json::json_pointer& at, nlohmann::json value) {
    nlohmann::json changed = push;
    changed[at] = std::move(value);
    return changed;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AccountStateCase.
void PrintTo(const AccountStateCase& c, std::ostream* os) { *os << c.name; }

class EquityReaderLivenessTest : public EquityReaderTest, public ::testing::WithParamInterface<AccountStateCase> {};

// With the first state at 0 s, ten steps of 10 s reach 100 s. A message that counts renews the 80
// s limit each time and the connection outlives it; one that does not lets the limit run out at
// the eighth step.
TEST_P(EquityReaderLivenessTest, AnAccountStateCountsAsDataOnlyWhenItReads) {
    start();
    ASSERT_TRUE(subscribed(1));
    fake.push("clearinghouseState", account_push("10.0"));
    ASSERT_TRUE(ingestion_test::receive(*rx));

    // One such message every 10 s, each taken in (the ping after it answered) before time moves on.
    for (int n = 1; n <= 10; ++n) {
        ASSERT_TRUE(eventually([&] { return time->sleeping() == 1; }));
        time->advance(10s);
        // The eighth step brings the silence to 80 s. The loop ends before an eighth message is
        // pushed, hence the seven parse warnings expected below.
        if (n == 8 && !GetParam().keeps_the_connection) {
            ASSERT_TRUE(logged(kSilent, 1));
            break;
        }
        fake.push("clearinghouseState", GetParam().data);
        const std::string probe = "after-" + std::to_string(n);
        fake.server().ping_websockets(probe);
        ASSERT_TRUE(eventually([&] {
            const auto records = fake.server().ws_records();
            return std::any_of(records.begin(), records.end(), [&](const test_support::WsRecord& r) {
                return r.kind == test_support::WsRecord::Kind::Pong && r.payload == probe;
            });
        }));
    }
    if (GetParam().keeps_the_connection) {
        EXPECT_TRUE(logs.with_message(kSilent).empty());
        EXPECT_EQ(fake.server().ws_sessions_opened(), 1u);
    } else {
        EXPECT_EQ(logs.with_message(kSilent)[0].field("silent_ms"), "80000");
        EXPECT_EQ(logs.with_message("failed to parse clearinghouseState data").size(), 7u);
    }
}

// The names become part of the test names, so they must be unique and made of letters and digits.
// WithoutEquity is the case that sends no event and still keeps the connection.
INSTANTIATE_TEST_SUITE_P(
    Frames, EquityReaderLivenessTest,
    ::testing::Values(
        AccountStateCase{"WithoutItsRecord", {{"user", ingestion_test::kUser}}, false},
        AccountStateCase{"WithAFieldOfTheWrongKind",
                         with_field(account_push("10.0"), "/clearinghouseState/withdrawable"_json_pointer, true), false},
        AccountStateCase{"WithoutAFieldOfThePosition",
                         with_field(account_push("10.0"),
                                    "/clearinghouseState/assetPositions/0/position/cumFunding"_json_pointer, nullptr),
                         false},
        AccountStateCase{"WithoutEquity", account_push("0.0"), true}),
    [](const ::testing::TestParamInfo<AccountStateCase>& info) { return std::string(info.param.name); });

// Unlike a refused connection, each of these opens a WebSocket session and is then ended by the
// exchange. Opening alone must not reset the delay.
TEST_F(EquityReaderTest, APeerAnsweringEachConnectionWithAnErrorGetsTheDoublingDelay) {
    fake.set_refusal("Too many connections");
    start();
    const std::vector<std::chrono::milliseconds> schedule{1s, 2s, 4s, 8s, 16s};
    for (std::size_t n = 1; n <= schedule.size(); ++n) {
        // Looks at the failure count and the latest sleep instead of the number of sleeps, because
        // an opened connection may add watch waits of its own.
        ASSERT_TRUE(eventually([&] {
            return logs.with_message(kFailed).size() == n && time->sleeping() == 1 && time->sleeps().back() == schedule[n - 1];
        }));
        // Checked while the reader sleeps: one session for each failure, and none opened ahead of
        // its delay.
        EXPECT_EQ(fake.server().ws_sessions_opened(), n);
        time->advance(schedule[n - 1]);
    }
    EXPECT_EQ(logs.with_message(kFailed).back().field("error"), "closed before any account state");
    EXPECT_TRUE(logs.with_message(kDisconnected).empty());
}

TEST_F(EquityReaderTest, AnAccountStateAfterTheEngineStoppedEndsTheTaskWithoutReconnecting) {
    start();
    ASSERT_TRUE(subscribed(1));
    rx.reset();
    // The reader learns that the engine is gone only when it tries to send, so it takes a state
    // with equity to end it.
    fake.push("clearinghouseState", account_push("10.0"));
    ASSERT_TRUE(eventually([&] { return task->is_finished(); }));
    const auto records = logs.records();
    // Guards the size() - 2 below, which would wrap around on a shorter list.
    ASSERT_GE(records.size(), 2u);
    // The connection carried a single state, yet its end is logged as a disconnect, not as a
    // failure with a back-off, because the engine's closed channel ended it.
    EXPECT_EQ(records[records.size() - 2].message, kDisconnected);
    EXPECT_EQ(records.back().message, kShutdown);
    EXPECT_EQ(records.back().level, Level::Info);
    EXPECT_EQ(fake.server().ws_sessions_opened(), 1u);
}

TEST_F(EquityReaderTest, AnEngineStoppedWhileConnectionsFailEndsTheTaskAfterTheWait) {
    fake.server().set_refuse_connections(true);
    start();
    pass_backoff(1);
    ASSERT_TRUE(eventually([&] { return time->sleeping() == 1; }));
    // Taken while the reader sleeps in its second back-off, so no attempt is under way and the
    // number stands still.
    const auto attempts = fake.server().connections_accepted();
    rx.reset();
    // Lets the second back-off of 2 s run out. The reader must then find the channel closed before
    // it dials, which the unchanged number of accepted connections confirms.
    time->advance(2s);
    ASSERT_TRUE(eventually([&] { return task->is_finished(); }));
    const auto records = logs.records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 2].message, kFailed);
    EXPECT_EQ(records.back().message, kShutdown);
    EXPECT_EQ(fake.server().connections_accepted(), attempts);
}

}  // namespace
}  // namespace brackwater::ingestion
