/*
 * Checks the imbalance, microprice and velocity figures that the processor derives from successive
 * order books. Each book passes through on_book, which updates the public output and returns two
 * change flags. Expected values are recomputed here from the sizes, prices and order counts,
 * including the small 1e-10 terms in the denominators. Smoothed values and flags depend on earlier
 * books, so the order of calls within a test matters.
 */
#include "core/processors/book_imbalance.hpp"

#include "tests/processors_book/fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace brackwater {
namespace {

using testing::book;
using testing::Near;

TEST(ObiProcessor, OneLevelEachSideGivesImbalancesAndMicroprice) {
    ObiProcessor obi{100.0};
    const ObiChanges changes = obi.on_book(book({{99.0, 2.0, 3}}, {{101.0, 1.0, 1}}));

    const double t = 2.0 + 1.0 + 1e-10;
    // A level's size is divided by its relative distance from the mid times 1,000, plus 1. A price
    // 1 away from 100 therefore has divisor 11.
    const double bid_weight = 2.0 / (1.0 / 100.0 * 1000.0 + 1.0);
    const double ask_weight = 1.0 / (1.0 / 100.0 * 1000.0 + 1.0);
    // Size per order: 2 units over 3 orders on the bid against 1 unit in 1 order on the ask, so
    // this measure favours the ask although the bid has more size.
    const double bid_order = 2.0 / (3.0 + 1e-10);
    const double ask_order = 1.0 / (1.0 + 1e-10);
    // The bid's share of the size, less one half, is scaled by the spread of 2 and added to the
    // mid: (2/3 - 1/2) * 2 + 100 is about 100.333.
    const double micro = (2.0 / t - 0.5) * 2.0 + 100.0;

    const ObiOutput& out = obi.output;
    EXPECT_EQ(out.obi_mid, 100.0);
    EXPECT_THAT(out.obi_depth_imbalance, Near(1.0 / t));
    // The round fraction leaves out the 1e-10 term, hence the explicit tolerance. It checks the
    // formula above against a value worked out by hand.
    EXPECT_THAT(out.obi_depth_imbalance, Near(1.0 / 3.0, 1e-9));
    EXPECT_THAT(out.obi_top_imbalance, Near(1.0 / t));
    EXPECT_THAT(out.obi_weighted_imbalance,
                Near((bid_weight - ask_weight) / (bid_weight + ask_weight + 1e-10)));
    EXPECT_THAT(out.obi_count_imbalance, Near(2.0 / (4.0 + 1e-10)));
    EXPECT_THAT(out.obi_size_count_div,
                Near((bid_order - ask_order) / (bid_order + ask_order + 1e-10)));
    EXPECT_THAT(out.obi_microprice, Near(micro));
    EXPECT_THAT(out.obi_microprice, Near(100.0 + 1.0 / 3.0, 1e-9));
    EXPECT_THAT(out.obi_micro_dev_bps, Near((micro - 100.0) / (100.0 + 1e-10) * 10'000.0));
    EXPECT_THAT(out.obi_micro_dev_bps, Near(100.0 / 3.0, 1e-8));
    EXPECT_EQ(out.obi_micro_zscore, 0.0);
    EXPECT_EQ(out.obi_velocity, 0.0);  // needs a second book
    EXPECT_EQ(changes, (ObiChanges{false, false}));
}

TEST(ObiProcessor, DepthAndDistanceWeightingCoverEveryLevel) {
    ObiProcessor obi{100.0};
    obi.on_book(book({{99.0, 1.0, 1}, {98.0, 4.0, 2}},
                     {{101.0, 2.0, 1}, {103.0, 1.0, 1}, {104.0, 1.0, 5}}));
    const double mid = 100.0;
    auto weight = [mid](double px, double sz) {
        return sz / (std::abs(px - mid) / mid * 1000.0 + 1.0);
    };
    // The divisors are 11 and 21 for the bids and 11, 31 and 41 for the asks. The sides have
    // different numbers of levels, so pairing levels and dropping the extra one would fail.
    const double wb = weight(99.0, 1.0) + weight(98.0, 4.0);
    const double wa = weight(101.0, 2.0) + weight(103.0, 1.0) + weight(104.0, 1.0);
    EXPECT_THAT(obi.output.obi_depth_imbalance, Near((5.0 - 4.0) / (9.0 + 1e-10)));
    EXPECT_THAT(obi.output.obi_weighted_imbalance, Near((wb - wa) / (wb + wa + 1e-10)));
    EXPECT_THAT(obi.output.obi_count_imbalance, Near((3.0 - 7.0) / (10.0 + 1e-10)));
}

TEST(ObiProcessor, ABookWithAnEmptySideChangesNothing) {
    ObiProcessor obi{100.0};
    obi.on_book(book({{99.0, 2.0, 3}}, {{101.0, 1.0, 1}}));
    const ObiOutput before = obi.output;
    for (const auto& one_sided :
         {book({}, {{101.0, 5.0, 1}}), book({{99.0, 5.0, 1}}, {}), book({}, {})}) {
        EXPECT_EQ(obi.on_book(one_sided), (ObiChanges{false, false}));
        EXPECT_EQ(obi.output.obi_mid, before.obi_mid);
        EXPECT_EQ(obi.output.obi_weighted_imbalance, before.obi_weighted_imbalance);
        EXPECT_EQ(obi.output.obi_micro_zscore, before.obi_micro_zscore);
    }
    // The next two-sided book gives the first velocity: the empty-sided ones were not counted.
    obi.on_book(book({{99.0, 3.0, 3}}, {{101.0, 1.0, 1}}));
    // The raw weighted imbalance goes from 1/3 to 1/2 between the two-sided books, so a velocity
    // of zero would mean that no change was measured.
    EXPECT_NE(obi.output.obi_velocity, 0.0);
}

TEST(ObiProcessor, FlagsFollowSizePerOrderAndVelocitySigns) {
    // One level a side at equal distance, so the raw weighted imbalance is (b - a) / (b + a).
    struct Row {
        double bid, bid_orders, ask, ask_orders;
        ObiChanges changes;
    };
    // The rows form one stream, and a flag marks a change of sign from the previous book. The
    // first flag follows size per order, as in 51 against 14.9 in the second row; the second
    // follows velocity, whose first value has no earlier sign to differ from.
    const std::vector<Row> rows{
        {1.0, 1, 3.0, 1, {false, false}},  // raw -0.5; sizes per order: asks larger
        // raw -0.49: velocity up (its first value); bids now larger per order
        {51.0, 1, 149.0, 10, {true, false}},
        {1.0, 1, 19.0, 1, {true, true}},    // raw -0.9: velocity turns down
        {1.0, 1, 19.0, 1, {false, false}},  // still down, asks still larger per order
    };
    ObiProcessor obi{100.0};
    // Two stages of smoothing: the raw imbalance is smoothed first, then the change in that
    // smoothed value is smoothed again to give the velocity.
    testing::ReferenceEma weighted{2.0 / 101.0};
    testing::ReferenceEma velocity{2.0 / 21.0};
    double previous = 0.0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const ObiChanges changes =
            obi.on_book(book({{99.0, r.bid, static_cast<std::uint32_t>(r.bid_orders)}},
                             {{101.0, r.ask, static_cast<std::uint32_t>(r.ask_orders)}}));
        // Both prices are 1 away from the mid, hence the divisor 11 on each side. The reference
        // average keeps state, so it must be called exactly once per book.
        const double w =
            weighted((r.bid / 11.0 - r.ask / 11.0) / (r.bid / 11.0 + r.ask / 11.0 + 1e-10));
        // The first book has no predecessor, so the velocity average must not be fed until the
        // second.
        if (i > 0) {
            EXPECT_THAT(obi.output.obi_velocity, Near(velocity(w - previous), 1e-9)) << i;
        }
        previous = w;
        EXPECT_EQ(changes, r.changes) << "book " << i;
    }
    // The last two books have the same raw imbalance, yet the velocity stays negative because the
    // smoothed value is still falling towards -0.9.
    EXPECT_LT(obi.output.obi_velocity, 0.0);
}

}  // namespace
}  // namespace brackwater
