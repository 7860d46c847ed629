/*
 * Checks the volume-weighted price anchors for the session, the day and the swing, along with the
 * bands, flags and log records built on them. Trades enter through update, which adds to the sums
 * and publishes new values. Time passes through check_session, which clears sums when a session or
 * day changes but leaves the published values alone. Tests that cross such a boundary must
 * therefore call check_session first and then send a trade to see the effect. The swing anchor
 * follows closed volume bars instead of the clock.
 */
#include "core/processors/vwap.hpp"

#include "platform/log/capture.hpp"
#include "tests/processors_book/fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace brackwater {
namespace {

using testing::kDayStart;
using testing::kSecond;
using testing::Near;

constexpr std::uint64_t kHour = 3'600 * kSecond;
constexpr const char* kTarget = "brackwater::processors::vwap";
constexpr const char* kResetMessage = "VWAP session anchor reset";

TEST(VwapProcessor, FirstTradeAnchorsEverythingAtItsPrice) {
    VwapProcessor vwap;
    // Size 0.5 keeps price x size / size exact, so every anchor equals the price.
    const VwapChanges changes = vwap.update(testing::buy(kDayStart + kHour, 100.1, 0.5));
    const VwapOutput& out = vwap.output;
    for (double v : {out.vwap_session, out.vwap_daily, out.vwap_swing, out.vwap_upper_1,
                     out.vwap_lower_1, out.vwap_upper_2, out.vwap_lower_2}) {
        EXPECT_EQ(v, 100.1);
    }
    EXPECT_TRUE(out.vwap_near);
    EXPECT_TRUE(out.vwap_converged);
    // The price equals every band and the lower bands are tested first.
    EXPECT_EQ(vwap.band_position(), VwapBand::Below2Sigma);
    // The band starts as Inside, so even a first trade at the anchor reports a change. A size of
    // 0.5 closes no swing bar, hence the last flag is false.
    EXPECT_EQ(changes, (VwapChanges{true, true, true, false}));
}

TEST(VwapProcessor, BandsAreTheSampleDeviationOfPriceFromTheDailyAnchor) {
    struct Row {
        double price, size;
        VwapBand band;
    };
    // In the second row the anchor is 202 / 2 = 101 and the deviations are 0 and 1, so sd =
    // sqrt(0.5), about 0.71. The price 102 lies between the bands at 101.71 and 102.41, which is
    // Above1Sigma.
    const std::vector<Row> rows{
        {100.0, 1.0, VwapBand::Below2Sigma},
        {102.0, 1.0, VwapBand::Above1Sigma},
        {101.0, 2.0, VwapBand::Inside},
        {98.0, 4.0, VwapBand::Below1Sigma},
        {103.0, 0.5, VwapBand::Above1Sigma},
        {106.0, 0.5, VwapBand::Above2Sigma},
    };
    VwapProcessor vwap;
    double volume = 0.0;
    double pv = 0.0;
    std::vector<double> deviations;
    VwapBand previous_band = VwapBand::Inside;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const VwapChanges changes = vwap.update(testing::buy(kDayStart + i, r.price, r.size));
        volume += r.size;
        pv += r.price * r.size;
        const double daily = pv / volume;
        // Each deviation is fixed against the anchor as it stood right after that trade. It is
        // neither recomputed when the anchor moves later nor weighted by size.
        deviations.push_back(r.price - daily);
        double sd = 0.0;
        if (deviations.size() >= 2) {
            double mean = 0.0;
            for (double d : deviations) mean += d;
            mean /= static_cast<double>(deviations.size());
            double squares = 0.0;
            for (double d : deviations) squares += (d - mean) * (d - mean);
            sd = std::sqrt(squares / static_cast<double>(deviations.size() - 1));
        }
        SCOPED_TRACE(i);
        EXPECT_THAT(vwap.output.vwap_daily, Near(daily));
        // Subtracting two prices near 100 loses leading digits, so the spread gets a looser
        // tolerance than the anchor itself.
        EXPECT_THAT(vwap.output.vwap_upper_1 - daily, Near(sd, 1e-9));
        EXPECT_THAT(daily - vwap.output.vwap_lower_2, Near(2.0 * sd, 1e-9));
        EXPECT_EQ(vwap.band_position(), r.band);
        EXPECT_EQ(changes.band_changed, r.band != previous_band);
        previous_band = r.band;
    }
}

TEST(VwapProcessor, NearChecksTheDailyAnchorWhenTheSessionAnchorIsFar) {
    VwapProcessor vwap;
    vwap.check_session(kDayStart);
    // The large size keeps the daily anchor close to 100 after the session sums are cleared, which
    // is what separates the two anchors.
    vwap.update(testing::buy(kDayStart + kHour, 100.0, 10.0));
    vwap.check_session(kDayStart + 8 * kHour);  // session 1 starts: session sums cleared
    vwap.update(testing::buy(kDayStart + 9 * kHour, 101.0, 1.0));
    EXPECT_THAT(vwap.output.vwap_session, Near(101.0));
    // Far from both anchors.
    vwap.update(testing::buy(kDayStart + 9 * kHour + 1, 103.0, 0.001));
    EXPECT_FALSE(vwap.output.vwap_near);

    const VwapChanges changes =
        vwap.update(testing::sell(kDayStart + 9 * kHour + 2, 100.05, 0.001));
    const double session = (101.0 + 103.0 * 0.001 + 100.05 * 0.001) / 1.002;
    const double daily = (1'000.0 + 101.0 + 103.0 * 0.001 + 100.05 * 0.001) / 11.002;
    // The session anchor is about 101.001, 0.95 % away; the daily one is about 100.091, 0.04 %
    // away. These guards prove that the daily anchor alone makes the price near.
    ASSERT_GT(std::abs(100.05 - session) / 100.05, 0.005);  // far from the session anchor
    ASSERT_LT(std::abs(100.05 - daily) / 100.05, 0.0005);   // near the daily one
    EXPECT_THAT(vwap.output.vwap_session, Near(session));
    EXPECT_THAT(vwap.output.vwap_daily, Near(daily));
    EXPECT_TRUE(vwap.output.vwap_near);
    EXPECT_TRUE(changes.near_changed);
}

TEST(VwapProcessor, SessionChangesLogOnceAndClearTheSessionSums) {
    platform::log::Capture capture;
    VwapProcessor vwap;

    vwap.check_session(kDayStart + 9 * kHour);  // before any trade: records day and session 1
    EXPECT_EQ(vwap.current_session(), 1);
    // The change stays pending: the stored session remains 1, so a later check still finds a
    // difference and can log it once a price exists.
    vwap.check_session(kDayStart + 17 * kHour);  // session 2, but no price seen yet
    EXPECT_TRUE(capture.with_message(kResetMessage).empty());
    EXPECT_EQ(vwap.current_session(), 1);

    vwap.update(testing::buy(kDayStart + 17 * kHour, 100.0, 1.0));
    // This check performs the delayed change from 1 to 2; the one after it finds the session
    // already current and must stay silent.
    vwap.check_session(kDayStart + 17 * kHour + kSecond);
    vwap.check_session(kDayStart + 17 * kHour + 2 * kSecond);
    const auto records = capture.with_message(kResetMessage);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, platform::log::Level::Info);
    EXPECT_EQ(records[0].target, kTarget);
    EXPECT_EQ(records[0].field("prev_session"), "1");
    EXPECT_EQ(records[0].field("new_session"), "2");
    EXPECT_EQ(vwap.current_session(), 2);

    // The published values wait for the next trade; then the session holds only that trade.
    EXPECT_EQ(vwap.output.vwap_session, 100.0);
    vwap.update(testing::buy(kDayStart + 18 * kHour, 104.0, 1.0));
    // The trade of 100 came before the reset and is gone from the session sums, yet it still
    // counts for the day: (100 + 104) / 2 = 102.
    EXPECT_EQ(vwap.output.vwap_session, 104.0);
    EXPECT_EQ(vwap.output.vwap_daily, 102.0);
}

TEST(VwapProcessor, MidnightClearsTheDailyAnchorAndItsDeviation) {
    platform::log::Capture capture;
    VwapProcessor vwap;
    vwap.check_session(kDayStart + 20 * kHour);
    vwap.update(testing::buy(kDayStart + 20 * kHour, 100.0, 1.0));
    vwap.update(testing::buy(kDayStart + 21 * kHour, 104.0, 1.0));
    // Confirms that there is a deviation to clear; without it the band checks after midnight would
    // prove nothing.
    ASSERT_GT(vwap.output.vwap_upper_1, vwap.output.vwap_daily);

    vwap.check_session(kDayStart + 24 * kHour + kSecond);
    EXPECT_EQ(capture.with_message(kResetMessage).size(), 1U);  // session 2 -> 0
    vwap.update(testing::buy(kDayStart + 24 * kHour + 2 * kSecond, 90.0, 1.0));
    EXPECT_EQ(vwap.output.vwap_daily, 90.0);
    EXPECT_EQ(vwap.output.vwap_session, 90.0);
    // With one deviation since midnight the spread is 0 and the bands meet at the anchor. A
    // deviation left from the previous day would push them apart.
    EXPECT_EQ(vwap.output.vwap_upper_2, 90.0);
    EXPECT_EQ(vwap.output.vwap_lower_2, 90.0);
    EXPECT_THAT(vwap.output.vwap_swing, Near(294.0 / 3.0));  // the swing anchor is not daily
}

TEST(VwapProcessor, SwingAnchorRestartsWhenAnExtremeAgesFiveBars) {
    // Each trade of 5 closes a swing bar.
    struct Row {
        const char* name;
        std::vector<double> prices;
        std::vector<std::size_t> reanchored_at;
    };
    // The indices are trades counted from 0, so the fifth bar closes at 4. In the flat row an
    // equal price does not renew an extreme, and each restart begins a new count of five: 4 and 9
    // for the high, 5 and 10 for the low.
    const std::vector<Row> rows{
        // The high keeps renewing; the low set by the first trade ages out at the fifth bar.
        {"rising", {100.0, 101.0, 102.0, 103.0, 104.0, 105.0}, {4}},
        // Both age together: the high restarts first, the low one bar later.
        {"flat", std::vector<double>(11, 100.0), {4, 5, 9, 10}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VwapProcessor vwap;
        std::vector<std::size_t> reanchored_at;
        for (std::size_t i = 0; i < row.prices.size(); ++i) {
            if (vwap.update(testing::buy(kDayStart + i, row.prices[i], 5.0)).swing_reanchored) {
                reanchored_at.push_back(i);
                // The anchor restarts with the trade that triggered it, so that trade alone sets
                // the value.
                EXPECT_EQ(vwap.output.vwap_swing, row.prices[i]);
            }
        }
        EXPECT_EQ(reanchored_at, row.reanchored_at);
    }

    VwapProcessor vwap;
    for (std::size_t i = 0; i < 6; ++i) {
        vwap.update(testing::buy(kDayStart + i, 100.0 + static_cast<double>(i), 5.0));
        if (i < 4) {
            // Until the first restart both anchors have summed the same trades.
            EXPECT_EQ(vwap.output.vwap_swing, vwap.output.vwap_daily);
        }
    }
    // Re-anchored at 104 (5 units), then 105 (5 units).
    EXPECT_EQ(vwap.output.vwap_swing, 104.5);
    EXPECT_EQ(vwap.output.vwap_daily, 102.5);
    // The swing and daily anchors are now 2.0 apart, about 2 % of the price.
    EXPECT_FALSE(vwap.output.vwap_converged);
}

}  // namespace
}  // namespace brackwater
