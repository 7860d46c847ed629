/*
 * Checks the wording of entry and exit notifications, the bounded queue behind the notifier, and
 * the HTTP requests made by the sender task. The text builders and the URL join are tested as
 * plain functions, while the server tests share a fixture with a fake push server and an I/O
 * thread. There, messages go from the notifier into a channel, the notifier is destroyed, and the
 * sender task works through the queue before the recorded requests are read. Log output is read
 * through a capture created before the code that logs. The last two tests change environment
 * settings that outlive them, so their order within a process matters.
 */
#include "core/notify/notifier.hpp"

#include "platform/env/environment.hpp"
#include "platform/log/capture.hpp"
#include "platform/runtime/join_handle.hpp"
#include "tests/support/fake_push_server.hpp"
#include "tests/support/io_thread.hpp"

#include <gtest/gtest.h>

namespace brackwater::notify {
namespace {

using platform::log::Capture;
using platform::log::Level;
using platform::runtime::BoundedChannel;

TEST(NotificationTextTest, EntryTitleAndBody) {
    // The amount prints as whole dollars and the price with two decimals, so 600.0 at 60'000.0
    // gives "$600 @ 60000.00".
    const Notification n = entry_notification("LONG", 60'000.0, 600.0, "exhaustion_reversal", "BTC");
    EXPECT_EQ(n.title, "BTC LONG entry filled");
    EXPECT_EQ(n.body, "$600 @ 60000.00\nSetup: exhaustion_reversal");
    EXPECT_EQ(n.priority, 3);
}

TEST(NotificationTextTest, ExitTitleSignsPercentAndPriority) {
    struct Case {
        double result;
        double equity;
        const char* title;
        std::uint8_t priority;
    };
    // The percentage is taken against the equity before the result, E - r: 5.479008 / (1005.738208
    // - 5.479008) is about 0.548 %, shown as +0.5%, and -3 / 1000 is -0.3%. Of these cases the
    // loss alone raises the priority to 4; a zero result keeps 3 and a plus sign.
    const Case cases[] = {
        {5.479008, 1005.738208, "BTC LONG exit | +5.48 USDC (+0.5%)", 3},
        {-3.0, 997.0, "BTC LONG exit | -3.00 USDC (-0.3%)", 4},
        {0.0, 1000.0, "BTC LONG exit | +0.00 USDC (+0.0%)", 3},
        {5.0, 5.005, "BTC LONG exit | +5.00 USDC (+0.0%)", 3},  // |E - r| <= 0.01: no percentage
    };
    for (const Case& c : cases) {
        const Notification n = exit_notification("LONG", "sweep_reversal", "BTC", 60'000.0, 60'600.0, 606.0, c.result,
                                                 c.equity);
        EXPECT_EQ(n.title, c.title);
        EXPECT_EQ(n.priority, c.priority);
    }
    // The body is checked once, on a break-even exit: both prices and the equity have two
    // decimals, the amount none.
    const Notification n =
        exit_notification("SHORT", "unknown", "ETH", 3000.0, 3000.0, 30.0, 0.0, 1000.0);
    EXPECT_EQ(n.body, "$30 | 3000.00 -> 3000.00\nSetup: unknown | Equity: 1000.00");
}

TEST(NotifierTest, FullQueueDropsWithWarning) {
    Capture capture;
    BoundedChannel<Notification> channel(Notifier::kQueueSize);
    Notifier notifier(std::move(channel.sender));
    // One message more than the queue holds, with nobody receiving: the extra one is dropped with
    // a single warning, and enqueue returns instead of waiting for room.
    for (std::size_t i = 0; i < Notifier::kQueueSize + 1; ++i) notifier.enqueue("t", "b", 3);
    EXPECT_EQ(capture.with_message("ntfy channel full, dropping notification").size(), 1u);
    EXPECT_EQ(channel.receiver.try_recv().value->title, "t");
}

TEST(NotifierTest, TopicUrl) {
    // The base URL may end in a slash or not; exactly one stands before the topic either way.
    EXPECT_EQ(topic_url("https://ntfy.sh", "quorvane-btc"), "https://ntfy.sh/quorvane-btc");
    EXPECT_EQ(topic_url("https://push.example/", "x"), "https://push.example/x");
}

class NotifierServerTest : public ::testing::Test {
protected:
    // Feeds `messages` through a sender task and waits until it has finished with them.
    void send_all(const std::string& url, const std::string& token, std::vector<Notification> messages) {
        // All messages are queued before the sender task starts, so a list longer than kQueueSize
        // would lose its tail to the full-queue rule.
        BoundedChannel<Notification> channel(Notifier::kQueueSize);
        {
            // The inner scope destroys the notifier, and with it the sending end of the channel,
            // before the task runs. The task can then finish once the queue is drained; with a
            // live sender it would go on waiting for messages.
            Notifier notifier(std::move(channel.sender));
            for (auto& m : messages) notifier.enqueue(m.title, m.body, m.priority);
        }
        platform::net::HttpOptions options;
        options.trust = server.trust();
        // The wrapper gives run a value to return once the sender is done. The task comes in as a
        // parameter, not a capture, so it lives in the coroutine frame and does not depend on the
        // temporary lambda.
        io.run([](auto task) -> boost::asio::awaitable<bool> {
            co_await std::move(task);
            co_return true;
        }(run_ntfy_sender(url, token, std::move(channel.receiver), options)));
    }

    // Members are destroyed in reverse order, so the server goes first, while the I/O thread still
    // exists.
    test_support::IoThread io;
    test_support::FakePushServer server;
};

TEST_F(NotifierServerTest, PostsTitlePriorityBearerAndBody) {
    Capture capture;
    send_all(server.base_url() + "/quorvane-btc", "secret-token",
             {entry_notification("LONG", 60'000.0, 600.0, "exhaustion_reversal", "BTC")});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/quorvane-btc");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(requests[0].header("Title"), "BTC LONG entry filled");
    EXPECT_EQ(requests[0].header("Priority"), "3");
    EXPECT_EQ(requests[0].body, "$600 @ 60000.00\nSetup: exhaustion_reversal");
    // The token must not reach the log, so each field of each captured record is searched for it.
    for (const auto& record : capture.records()) {
        for (const auto& [name, value] : record.fields) EXPECT_EQ(value.find("secret-token"), std::string::npos);
    }
}

TEST_F(NotifierServerTest, EmptyTokenStillSendsBearer) {
    send_all(server.base_url() + "/t", "", {Notification{"a", "b", 4}});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // "Bearer " goes out; the server's parser drops the trailing space as optional whitespace.
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer");
    EXPECT_EQ(requests[0].header("Priority"), "4");
}

TEST_F(NotifierServerTest, FailedStatusIsLoggedAndTheNextMessageStillGoes) {
    Capture capture;
    server.set_reply({429, "slow down"});
    send_all(server.base_url() + "/t", "tok", {Notification{"one", "b", 3}, Notification{"two", "b", 3}});
    // Two messages give exactly two requests: the first failure does not stop the second message,
    // and neither is sent again.
    EXPECT_EQ(server.requests().size(), 2u);
    const auto failed = capture.with_message("ntfy request failed");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].field("status"), "429");
}

TEST_F(NotifierServerTest, UnsafeHeaderValuesAndPlainRemoteUrlsAreSendErrors) {
    Capture capture;
    // The line break in the token would end the Authorization header and begin another one, so the
    // message has to fail before a request goes out.
    send_all(server.base_url() + "/t", "tok\r\nX-Injected: 1",
             {Notification{"fine", "b", 3}});
    // The explicit length keeps the embedded NUL: "bad", the NUL and "title" make 9 characters,
    // where a plain literal would stop after 3.
    send_all(server.base_url() + "/t", "tok", {Notification{std::string("bad\0title", 9), "b", 3},
                                               Notification{"bad\ntitle", "b", 3}});
    send_all("http://push.example/t", "tok", {Notification{"x", "b", 3}});
    EXPECT_TRUE(server.requests().empty());
    const auto errors = capture.with_message("ntfy send error");
    // One error for the token, two for the titles and one for the URL.
    ASSERT_EQ(errors.size(), 4u);
    for (const auto& e : errors) EXPECT_EQ(e.field("error")->find("tok"), std::string::npos);
}

TEST_F(NotifierServerTest, FromEnvNeedsATokenAndDerivesTheTopic) {
    Capture capture;
    platform::net::TlsTrust trust = server.trust();
    // No token: no notifier. The overlay never unsets, so this case runs first.
    if (!platform::env::get("NTFY_TOKEN")) {
        EXPECT_FALSE(Notifier::from_env("ETH", io.executor(), {server.base_url(), trust}));
    }
    platform::env::set("NTFY_TOKEN", "tok");
    auto notifier = Notifier::from_env("ETH", io.executor(), {server.base_url(), trust});
    ASSERT_TRUE(notifier);
    // With NTFY_TOPIC unset, the topic ends in the coin in lower case.
    EXPECT_EQ(capture.with_message("ntfy notifier enabled")[0].field("topic"), "quorvane-eth");
    notifier->notify_entry("SHORT", 3000.0, 30.0, "unknown", "ETH");
    // Destroying the notifier does not lose the queued message. The sender delivers it on the I/O
    // executor in its own time, so the test polls for the request.
    notifier.reset();
    ASSERT_TRUE(test_support::eventually([&] { return server.requests().size() == 1; }));
    EXPECT_EQ(server.requests()[0].target, "/quorvane-eth");
    EXPECT_EQ(server.requests()[0].header("Title"), "ETH SHORT entry filled");

    platform::env::set("NTFY_TOPIC", "my-topic");
    ASSERT_TRUE(Notifier::from_env("ETH", io.executor(), {server.base_url(), trust}));
    // A configured topic replaces the derived one whole, with no coin added. Index 1 is used
    // because the capture still holds the first notifier's record.
    EXPECT_EQ(capture.with_message("ntfy notifier enabled")[1].field("topic"), "my-topic");
}

TEST_F(NotifierServerTest, ATokenThatIsNotUtf8CountsAsUnset) {
    Capture capture;
    // The bytes 0xFF and 0xFE cannot occur in UTF-8, so the value is treated as missing: no
    // notifier is made, and nothing is logged either.
    platform::env::set("NTFY_TOKEN", "\xFF\xFEtok");
    EXPECT_FALSE(Notifier::from_env("ETH", io.executor(), {server.base_url(), server.trust()}));
    EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace brackwater::notify
