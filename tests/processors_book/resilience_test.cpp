/*
 * Checks how the resilience processor measures the refill of a book side after a large trade. A
 * book supplies the reference size, a trade arms the measurement on the side it consumes, and
 * later books are counted until the side has recovered or the count runs out. Books must therefore
 * come before the trade, and armed() shows which phase the processor is in. The last test chains
 * several measurements on one processor to check the averages that outlive them.
 */
#include "core/processors/resilience.hpp"

#include "tests/processors_book/fixtures.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brackwater {
namespace {

using testing::book;
using testing::Near;

EngineEvent::Book top_of_book(double bid_size, double ask_size) {
    return book({{99.0, bid_size, 1}}, {{101.0, ask_size, 1}});
}

TEST(ResilienceProcessor, ALargeTradeArmsOnlyOnceABookShowedTheConsumedSide) {
    ResilienceProcessor resilience;
    resilience.on_trade(testing::buy(1, 100.0, 0.05));
    EXPECT_FALSE(resilience.armed());

    // The size of 0.05 is large enough to arm, so the missing ask side is what prevents it here.
    resilience.on_book(book({{99.0, 2.0, 1}}, {}));  // bids only: a buy consumes asks
    resilience.on_trade(testing::buy(2, 100.0, 0.05));
    EXPECT_FALSE(resilience.armed());
    resilience.on_trade(testing::buy(2, 100.0, 0.049));
    EXPECT_FALSE(resilience.armed());

    resilience.on_book(book({}, {{101.0, 2.0, 1}}));
    // With asks now known, 0.049 and 0.05 bracket the size limit, which is inclusive.
    resilience.on_trade(testing::buy(3, 100.0, 0.049));
    EXPECT_FALSE(resilience.armed());
    resilience.on_trade(testing::buy(3, 100.0, 0.05));
    EXPECT_TRUE(resilience.armed());
}

TEST(ResilienceProcessor, RecoveryEndsAtEightyPercentAFullRefillOrTheFiftiethBook) {
    struct Row {
        const char* name;
        std::vector<double>
            consumed_tops;  // the consumed side's top size in each book after the trade
        double speed;                       // books taken
        double ratio;
    };
    // The ratio is the consumed side's top divided by the 2.0 seen before the trade: 1.7 / 2.0 =
    // 0.85 ends the measurement, 1.0 / 2.0 = 0.5 does not. A refill to 4.0 would be 2.0 but is
    // reported as 1.5, the upper limit.
    const std::vector<Row> rows{
        {"full refill on the next book", {4.0}, 1.0, 1.5},
        {"back to 80 percent on the third book", {0.5, 1.0, 1.7}, 3.0, 0.85},
        {"never recovers", std::vector<double>(50, 0.2), 50.0, 0.1},
        {"empty top counts as nothing", {0.0, 1.0, 1.9}, 3.0, 0.95},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (TradeSide side : {TradeSide::Buy, TradeSide::Sell}) {
            ResilienceProcessor resilience;
            resilience.on_book(top_of_book(2.0, 2.0));
            resilience.on_trade(testing::trade(1, 100.0, 0.5, side));
            ASSERT_TRUE(resilience.armed());
            for (std::size_t i = 0; i < row.consumed_tops.size(); ++i) {
                // Checked before each book, so a measurement that ends too early fails at the
                // index where it happened.
                EXPECT_TRUE(resilience.armed()) << i;
                const double consumed = row.consumed_tops[i];
                // The other side moves too and must not matter.
                resilience.on_book(side == TradeSide::Buy ? top_of_book(9.0, consumed)
                                                          : top_of_book(consumed, 9.0));
            }
            EXPECT_FALSE(resilience.armed());
            EXPECT_EQ(resilience.output.resilience_speed, row.speed);
            EXPECT_THAT(resilience.output.resilience_ratio, Near(row.ratio));
            // A first measurement seeds the averages: speed is the plain book count and the
            // z-score has no deviation to work with.
            EXPECT_EQ(resilience.output.resilience_zscore, 0.0);
        }
    }
}

TEST(ResilienceProcessor, ArmedMeasurementIgnoresFurtherLargeTrades) {
    ResilienceProcessor resilience;
    resilience.on_book(top_of_book(5.0, 2.0));
    resilience.on_trade(testing::buy(1, 100.0, 1.0));  // measures asks against 2.0
    resilience.on_book(top_of_book(5.0, 0.5));
    resilience.on_trade(testing::sell(2, 100.0, 3.0));  // would measure bids against 5.0
    // Had the sell switched the measurement to bids, this book would give 0.5 / 5.0 = 0.1 and
    // leave it armed.
    resilience.on_book(top_of_book(0.5, 1.8));           // asks at 0.9: complete
    EXPECT_FALSE(resilience.armed());
    EXPECT_EQ(resilience.output.resilience_speed, 2.0);
    EXPECT_THAT(resilience.output.resilience_ratio, Near(0.9));
}

TEST(ResilienceProcessor, SpeedIsSmoothedAcrossMeasurements) {
    ResilienceProcessor resilience;
    testing::ReferenceEma speed{2.0 / 31.0};
    testing::ReferenceEwStats stats{2.0 / 101.0};
    const std::vector<int> books_taken{1, 4, 2, 7};
    for (int taken : books_taken) {
        resilience.on_book(top_of_book(2.0, 2.0));
        resilience.on_trade(testing::sell(1, 100.0, 0.5));
        // Bids at half the reference stay below 80 percent, so these books only add to the count;
        // the full book after the loop ends the measurement at exactly the wanted number.
        for (int i = 1; i < taken; ++i) resilience.on_book(top_of_book(1.0, 2.0));
        resilience.on_book(top_of_book(2.0, 2.0));
        // The z-score is taken of the smoothed speed, not of the raw count. For the second
        // measurement that speed is 1 + (2/31) * (4 - 1), about 1.19. The result is stored because
        // a second call would blend the sample twice.
        const double expected = speed(taken);
        EXPECT_THAT(resilience.output.resilience_speed, Near(expected));
        EXPECT_THAT(resilience.output.resilience_zscore, Near(stats(expected)));
    }
}

}  // namespace
}  // namespace brackwater
