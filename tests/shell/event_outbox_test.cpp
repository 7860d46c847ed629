// The outbox between emitting threads and the page, with the deliverer held back (a blocked
// main loop) or the page not finishing what it was given (a page that lags).

#include "platform/log/capture.hpp"
#include "platform/shell/event_outbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace platform::shell {
namespace {

// The number is the value's place in its stream, so the text alone shows which post arrived and in
// what order: payload(7) is {"n":7}.
std::string payload(int n) { return "{\"n\":" + std::to_string(n) + "}"; }

// Everything here runs on one thread, so the counts are exact. The test plays both the deliverer
// (woken, take) and the page (ran), and it withholds ran() to make the page lag.
TEST(EventOutbox, ALaggingPageHoldsOneValuePerNameAndABoundedBacklog) {
    log::Capture capture;
    EventOutbox outbox;
    int wake_ups = 0;
    for (int n = 0; n < 5'000; ++n) {
        // The result of post is summed as 0 or 1: it is 1 when the caller must schedule a wake-up
        // and 0 while one is already pending. woken() is not called inside this loop, so just the
        // first post counts.
        wake_ups += outbox.post("market-prices", payload(n), EventDelivery::Newest);
        wake_ups += outbox.post("status", payload(n), EventDelivery::Newest);
        // Ticks stop at 2000, which must lie above kMaxWaiting or nothing would be dropped and the
        // warning below would be missing. The other two names go on to 4999 while the tick backlog
        // is already full.
        if (n < 2'000) wake_ups += outbox.post("tick", payload(n), EventDelivery::Each);
    }
    EXPECT_EQ(wake_ups, 1) << "one wake-up waits for the deliverer, however many events arrive";
    // The 2 stands for one slot each for market-prices and status, which are held on top of the
    // bound for ticks.
    EXPECT_EQ(outbox.waiting(), EventOutbox::kMaxWaiting + 2);
    const auto warnings = capture.with_message("the page is not keeping up: events dropped");
    // A single warning covers the whole run of dropped ticks, not one for each tick.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.front().field("event"), "tick");

    // The page takes what it may run now: the first ticks, and each latest value once.
    outbox.woken();
    // The taken events are kept because ran() needs the event itself when the page finishes it.
    std::vector<PageEvent> running;
    while (auto next = outbox.take()) running.push_back(std::move(*next));
    ASSERT_EQ(running.size(), EventOutbox::kMaxRunning + 2);
    for (std::size_t i = 0; i < EventOutbox::kMaxRunning; ++i) EXPECT_EQ(running[i].payload_json, payload(int(i)));
    // market-prices was posted before the first tick, yet the ticks that may run come out ahead of
    // it.
    EXPECT_EQ(running[EventOutbox::kMaxRunning].event, "market-prices");
    EXPECT_EQ(running[EventOutbox::kMaxRunning].payload_json, payload(4'999));
    EXPECT_EQ(running[EventOutbox::kMaxRunning + 1].payload_json, payload(4'999));

    // While the page runs them, newer prices replace each other; the newest follows at once
    // when the page is done with the one before it.
    for (int n = 5'000; n < 8'000; ++n) outbox.post("market-prices", payload(n), EventDelivery::Newest);
    std::vector<std::string> taken_prices;
    // Takes until nothing more may run now. It also appends to running, which matters to the loop
    // that walks that vector further down.
    const auto drain = [&] {
        while (auto next = outbox.take()) {
            if (next->event == "market-prices") taken_prices.push_back(next->payload_json);
            running.push_back(std::move(*next));
        }
    };
    drain();
    EXPECT_TRUE(taken_prices.empty()) << "a price is still running";
    // Finishing value 4999 frees the name, and of the 3000 prices posted meanwhile just 7999 is
    // left to take.
    outbox.ran(running[EventOutbox::kMaxRunning]);
    drain();
    EXPECT_EQ(taken_prices, (std::vector<std::string>{payload(7'999)}));

    // Every tick that waited arrives, in order, as the page finishes earlier ones.
    std::vector<std::string> ticks;
    // drain() appends to running during this walk, so the size is read again each turn and
    // elements are reached by index; a push_back may move them and would invalidate an iterator.
    for (std::size_t i = 0; i < running.size(); ++i) {
        if (running[i].event != "tick") continue;
        ticks.push_back(running[i].payload_json);
        // Each finished tick frees a running slot, which lets the drain that follows take the next
        // waiting tick.
        outbox.ran(running[i]);
        drain();
    }
    // Together with the check of each payload below, this shows that a full backlog keeps the
    // oldest ticks and drops the newly posted ones.
    ASSERT_EQ(ticks.size(), EventOutbox::kMaxWaiting);
    for (std::size_t i = 0; i < ticks.size(); ++i) ASSERT_EQ(ticks[i], payload(int(i)));
    // waiting() leaves out what was already handed over: status and the last price were never
    // reported as finished, and the count is still 0.
    EXPECT_EQ(outbox.waiting(), 0u);
}

TEST(EventOutbox, ANewPageStartsEmptyAndIgnoresTheOldPagesLateCompletions) {
    EventOutbox outbox;
    outbox.post("market-prices", payload(1), EventDelivery::Newest);
    // Held without calling ran(), so that its completion can be reported after the page has
    // changed.
    auto old_page = outbox.take();
    ASSERT_TRUE(old_page.has_value());
    outbox.post("market-prices", payload(2), EventDelivery::Newest);
    outbox.post("tick", payload(2), EventDelivery::Each);

    outbox.page_replaced();
    EXPECT_EQ(outbox.waiting(), 0u) << "nothing of the old document is handed to the new one";
    outbox.post("market-prices", payload(3), EventDelivery::Newest);
    auto first = outbox.take();
    ASSERT_TRUE(first.has_value()) << "the price running in the old page does not hold the new one back";
    EXPECT_EQ(first->payload_json, payload(3));

    outbox.post("market-prices", payload(4), EventDelivery::Newest);
    outbox.ran(*old_page);  // late: changes nothing for the new page
    // Price 3 is still running in the new page. Had the late completion been matched by name
    // alone, it would have released market-prices and price 4 would come out here.
    EXPECT_FALSE(outbox.take().has_value());
    outbox.ran(*first);
    auto second = outbox.take();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->payload_json, payload(4));
}

TEST(EventOutbox, SendersOnManyThreadsAndOneDelivererLoseNeitherTheNewestNorTheOrder) {
    EventOutbox outbox;
    constexpr int kSenders = 4;
    constexpr int kValues = 5'000;
    constexpr int kOrdered = 200;  // per sender; all of them fit under the bound
    std::vector<std::vector<std::string>> newest(kSenders);
    std::vector<std::vector<std::string>> ordered(kSenders);
    std::atomic<bool> sent{false};
    std::thread deliverer([&] {
        while (true) {
            // Read before draining, not after. Once it is true all senders have been joined, so
            // the drain below sees every post; a flag read after the drain could miss a value
            // posted in between.
            const bool last_round = sent.load();
            outbox.woken();
            while (auto next = outbox.take()) {
                // The last character of the name is the sender's number, "price3" giving 3, so
                // kSenders may not exceed 10.
                const int sender = next->event.back() - '0';
                (next->delivery == EventDelivery::Newest ? newest : ordered)[sender].push_back(next->payload_json);
                outbox.ran(*next);
            }
            if (last_round) return;
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&outbox, s] {
            for (int n = 0; n < kValues; ++n) {
                outbox.post("price" + std::to_string(s), payload(n), EventDelivery::Newest);
                if (n < kOrdered) outbox.post("tick" + std::to_string(s), payload(n), EventDelivery::Each);
            }
        });
    }
    // The senders must be joined before sent is set. The two result tables need no lock, because
    // the deliverer alone writes them and they are read after its join.
    for (auto& sender : senders) sender.join();
    sent = true;
    deliverer.join();

    for (int s = 0; s < kSenders; ++s) {
        ASSERT_FALSE(newest[s].empty());
        // How many prices got through depends on timing, so just the last one is fixed; the ticks
        // must be complete and in order.
        EXPECT_EQ(newest[s].back(), payload(kValues - 1)) << s;
        ASSERT_EQ(ordered[s].size(), std::size_t{kOrdered}) << s;
        for (int n = 0; n < kOrdered; ++n) ASSERT_EQ(ordered[s][std::size_t(n)], payload(n)) << s;
    }
}

}  // namespace
}  // namespace platform::shell
