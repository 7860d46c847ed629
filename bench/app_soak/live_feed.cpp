/*
 * Steps a LiveMarket on a background thread that starts in the constructor and is joined in the
 * destructor. The counters are copied into atomics after each step for readers on other threads.
 * The exchange and the player are held by reference and must outlive the feed.
 */
#include "bench/app_soak/live_feed.hpp"

#include "tests/support/market_session.hpp"

#include <chrono>

namespace app_soak {

LiveFeed::LiveFeed(test_support::FakeExchange& exchange, e2e::SessionPlayer& player, Account account,
                   LiveMarketOptions options)
    : exchange_(exchange), player_(player), account_(std::move(account)), thread_([this, options] { run(options); }) {}

LiveFeed::~LiveFeed() {
    stopping_ = true;
    thread_.join();
}

void LiveFeed::run(LiveMarketOptions options) {
    LiveMarket market(std::move(options));
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t step = 0; !stopping_.load(); ++step) {
        // Deadlines count from the start, so delays do not add up: step 25 is due at 2,500 ms.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(step * LiveMarket::kStepMs));
        const auto wall_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        auto frames = market.step(wall_ms);
        // The mid is set before the frames go out, so an order prompted by a frame meets that
        // step's price.
        player_.set_mid(market.mid());
        for (auto& frame : frames) exchange_.push(frame.channel, std::move(frame.data));
        if (step % (1000 / LiveMarket::kStepMs) == 0) {
            exchange_.push("clearinghouseState",
                           {{"dex", ""},
                            {"user", account_.address},
                            {"clearinghouseState",
                             test_support::session_account_state(account_.equity, player_.position(), market.coin(), wall_ms)}});
        }
        trades_ = market.trades();
        takers_ = market.takers();
    }
}

}  // namespace app_soak
