// The scripted market itself: the same seed plays the same market, legs end where they say,
// monotone legs never step back, books are 20 levels deep, candles roll forward per interval.

#include "tests/support/market_session.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

using test_support::MarketSession;
using test_support::MarketSessionOptions;
using test_support::SessionLeg;

// At 60x a simulated minute plays in 1'000 ms, so the legs end at 10'000, 10'100 and 15'100 ms.
// The offsets in the tests below rest on these lengths.
MarketSessionOptions options(std::uint64_t seed) {
    MarketSessionOptions o;
    o.seed = seed;
    o.wall_start_ms = 1'800'000'000'000;
    o.legs = {{.sim_minutes = 10.0, .move_bps = -20.0, .noise_bps = 0.5, .bursts = true},
              {.sim_minutes = 0.1, .block_size = 1.5, .block_offset_bps = -8.0},
              {.sim_minutes = 5.0, .move_bps = 100.0, .noise_bps = 0.0}};
    return o;
}

TEST(MarketSession, SameSeedSameMarketAndLegsEndWhereTheySay) {
    const MarketSession a(options(3)), b(options(3)), c(options(4));
    // Fatal on a mismatch, because the loop indexes b's frames by a's count.
    ASSERT_EQ(a.frames().size(), b.frames().size());
    for (std::size_t i = 0; i < a.frames().size(); ++i) {
        ASSERT_EQ(a.frames()[i].offset_ms, b.frames()[i].offset_ms);
        ASSERT_EQ(a.frames()[i].data, b.frames()[i].data);
    }
    EXPECT_NE(a.frames().size(), c.frames().size());
    // 10 + 0.1 + 5 simulated minutes at 60x, in 100 ms steps.
    EXPECT_EQ(a.length_ms(), 15'100u);
    // 97'000 less 20 bps is 96'806; the last leg's 100 bps then lead to about 97'774. The check
    // just before the fall ends allows 3 bps, about 29, for the noise and the step still to come.
    const double after_fall = 97'000.0 * (1.0 - 0.0020);
    EXPECT_NEAR(a.mid_at(9'900), after_fall, 97'000.0 * 0.0003);
    EXPECT_NEAR(a.end_price(), after_fall * 1.01, 1.0);
}

TEST(MarketSession, MonotoneLegsBooksBlocksAndCandles) {
    const MarketSession session(options(5));
    // Starts where the noise-free rising leg begins; the noisy first leg may step back and is left
    // out.
    for (std::uint64_t t = 10'100; t + 100 < session.length_ms(); t += 100) {
        EXPECT_GE(session.mid_at(t + 100), session.mid_at(t)) << t;
    }
    std::map<std::string, std::uint64_t> last_open;
    bool block_seen = false;
    for (const auto& frame : session.frames()) {
        if (frame.channel == "l2Book") {
            ASSERT_EQ(frame.data["levels"][0].size(), 20u);
            ASSERT_EQ(frame.data["levels"][1].size(), 20u);
            EXPECT_LT(std::stod(frame.data["levels"][0][0]["px"].get<std::string>()),
                      std::stod(frame.data["levels"][1][0]["px"].get<std::string>()));
        }
        if (frame.channel == "trades") {
            for (const auto& trade : frame.data) {
                // Sizes are compared as text, so this relies on the five decimals the session
                // prints.
                if (trade["sz"] == "1.50000") {
                    block_seen = true;
                    EXPECT_EQ(trade["side"], "A");
                    // The block trades 8 bps under the mid and the bound sits at 7: with a mid of
                    // 96'806, about 96'728.6 against 96'738.2.
                    EXPECT_LT(std::stod(trade["px"].get<std::string>()), session.mid_at(frame.offset_ms) * 0.9993);
                }
            }
        }
        if (frame.channel == "candle") {
            const std::string interval = frame.data["i"];
            const std::uint64_t open = frame.data["t"];
            // An interval seen for the first time starts from 0 and passes. Equal open times are
            // allowed, as a candle may be sent again while it is open.
            EXPECT_GE(open, last_open[interval]);
            last_open[interval] = open;
        }
    }
    EXPECT_TRUE(block_seen);
    // Ten simulated minutes and more: every interval has rolled at least once, 1m many times.
    EXPECT_EQ(last_open.size(), 4u);
    const auto history = session.candle_history();
    ASSERT_EQ(history.size(), 100u);
    EXPECT_GT(std::stod(history[0]["c"].get<std::string>()), std::stod(history[99]["c"].get<std::string>()));
    // The last historical candle closes before wall_start_ms, so history and live candles do not
    // overlap.
    EXPECT_LT(history[99]["T"].get<std::uint64_t>(), 1'800'000'000'000u);
}

}  // namespace
