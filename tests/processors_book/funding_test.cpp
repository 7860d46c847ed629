/*
 * Checks the funding processor by feeding it trade prices and asset contexts and reading its
 * public output after a context. Momentum, curvature and interest delta are compared with values
 * worked out in the loop, and the z-score with an exponentially weighted reference. The two regime
 * tests are tables in which a new processor runs for each row, because the earlier contexts and
 * prices decide the result. A price has to arrive through on_trade before the context that is to
 * use it.
 */
#include "core/processors/funding.hpp"

#include "tests/processors_book/fixtures.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brackwater {
namespace {

using testing::kSecond;
using testing::Near;

constexpr std::uint64_t kStart = testing::kDayStart;

EngineEvent::AssetCtx context(std::uint64_t ts_us, double open_interest, double funding) {
    EngineEvent::AssetCtx c;
    c.ts_us = ts_us;
    c.open_interest = open_interest;
    c.funding = funding;
    return c;
}

TEST(FundingProcessor, MomentumStartsAtTheFifthContextAndDeltaAtTheFirst) {
    FundingProcessor funding;
    const std::vector<double> rates{1e-4, 2e-4, 3e-4, 5e-4, 8e-4, 1.3e-3, 1.0e-3};
    // The reference keeps running state, so it must see each rate exactly once and in the same
    // order as the processor. Its first sample gives a z-score of 0.
    testing::ReferenceEwStats stats{2.0 / 101.0};
    double previous_momentum = 0.0;
    double previous_oi = 0.0;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        // Interest grows with the square of i, so successive deltas differ (10, 30, 50 and so on)
        // and a stale previous value would show. The first delta is the full 1,000, since the
        // previous interest counts as 0.
        const double oi = 1'000.0 + 10.0 * static_cast<double>(i * i);
        funding.on_asset_context(context(kStart + i * kSecond, oi, rates[i]));
        SCOPED_TRACE(i);
        EXPECT_EQ(funding.output.funding_rate, rates[i]);
        EXPECT_THAT(funding.output.funding_zscore, Near(stats(rates[i])));
        EXPECT_EQ(funding.output.funding_oi_delta, oi - previous_oi);
        previous_oi = oi;
        if (i < 4) {
            EXPECT_EQ(funding.output.funding_momentum, 0.0);
            EXPECT_EQ(funding.output.funding_curvature, 0.0);
            continue;
        }
        // Momentum spans four contexts: at i = 4 it is 8e-4 - 1e-4 = 7e-4. The first curvature
        // equals that momentum because the previous one is still 0; at i = 5 momentum is 1.1e-3
        // and curvature 4e-4.
        const double momentum = rates[i] - rates[i - 4];
        EXPECT_EQ(funding.output.funding_momentum, momentum);
        EXPECT_EQ(funding.output.funding_curvature, momentum - previous_momentum);
        previous_momentum = momentum;
    }
    EXPECT_EQ(funding.output.funding_oi_delta, 1'360.0 - 1'250.0);
}

TEST(FundingProcessor, OpenInterestRegimeCombinesPriceAndInterestMoves) {
    struct Row {
        double price_after;  // reference 100
        double oi_change;    // from 1,000; the threshold is 0.1 % of the new interest
        OiRegime expected;
    };
    // With interest at 1,005 the threshold is 1.005, so a move of 5 passes, while 0.5 against
    // 1.0005 does not. Both price and interest must pass before their signs select a regime.
    const std::vector<Row> rows{
        {100.2, 5.0, OiRegime::NewLongs},
        {100.2, -5.0, OiRegime::ShortCovering},
        {99.8, 5.0, OiRegime::NewShorts},
        {99.8, -5.0, OiRegime::LongCapitulation},
        {100.05, 5.0, OiRegime::Neutral},  // price moved less than 0.1 %
        {100.2, 0.5, OiRegime::Neutral},   // interest moved less than 0.1 %
        {99.8, -0.5, OiRegime::Neutral},
    };
    for (const Row& row : rows) {
        FundingProcessor funding;
        funding.on_trade(100.0);
        funding.on_asset_context(context(kStart, 1'000.0, 1e-4));
        EXPECT_EQ(funding.output.funding_oi_regime, OiRegime::Neutral);  // no reference yet
        funding.on_trade(row.price_after);
        funding.on_asset_context(context(kStart + 10 * kSecond, 1'000.0 + row.oi_change, 1e-4));
        EXPECT_EQ(funding.output.funding_oi_regime, row.expected)
            << row.price_after << " " << row.oi_change;
    }
}

TEST(FundingProcessor, ReferencePriceRenewsOnlyAfterFiveMinutes) {
    FundingProcessor funding;
    funding.on_trade(100.0);
    funding.on_asset_context(context(kStart, 1'000.0, 1e-4));  // reference 100
    funding.on_trade(100.5);
    // One microsecond short of five minutes, the reference stays at 100, so the price move is
    // still 0.5 %.
    funding.on_asset_context(context(kStart + 299'999'999, 1'010.0, 1e-4));
    EXPECT_EQ(funding.output.funding_oi_regime, OiRegime::NewLongs);  // still against 100

    funding.on_asset_context(context(kStart + 300'000'000, 1'020.0, 1e-4));
    EXPECT_EQ(funding.output.funding_oi_regime,
              OiRegime::NewLongs);  // measured, then renewed at 100.5
    // Interest again rises by 10, enough to pass its threshold, so the Neutral result can come
    // only from the price side.
    funding.on_asset_context(context(kStart + 300'000'001, 1'030.0, 1e-4));
    EXPECT_EQ(funding.output.funding_oi_regime, OiRegime::Neutral);  // price unchanged since 100.5
}

TEST(FundingProcessor, LeverageRegimeNeedsExtremeFundingAtHighInterest) {
    struct Row {
        std::vector<double> open_interest;
        std::vector<double> rates;
        LeverageRegime expected;
    };
    const std::vector<Row> rows{
        // Third interest is the highest (rank 5/6) and the rate jumps (z about 7).
        {{1'000.0, 1'000.0, 1'300.0}, {1e-4, 1e-4, 5e-4}, LeverageRegime::Overleveraged},
        // Highest interest but a steady rate.
        {{1'000.0, 1'000.0, 1'300.0}, {1e-4, 1e-4, 1e-4}, LeverageRegime::Neutral},
        // Lowest interest (rank 1/6), steady rate (z 0).
        {{1'000.0, 1'000.0, 700.0}, {1e-4, 1e-4, 1e-4}, LeverageRegime::Underleveraged},
        // Lowest interest but the rate jumps.
        {{1'000.0, 1'000.0, 700.0}, {1e-4, 1e-4, 5e-4}, LeverageRegime::Neutral},
        // A single context ranks 0.5: not below it.
        {{1'000.0}, {1e-4}, LeverageRegime::Neutral},
    };
    // The jump from 1e-4 to 5e-4 gives z = sqrt((1 - a) / a) with a = 2/101, about 7.04, whatever
    // the size of the jump. Ranks count a tie as half: the highest of three is (2 + 0.5) / 3 =
    // 5/6.
    for (const Row& row : rows) {
        FundingProcessor funding;
        for (std::size_t i = 0; i < row.rates.size(); ++i) {
            funding.on_asset_context(
                context(kStart + i * kSecond, row.open_interest[i], row.rates[i]));
        }
        EXPECT_EQ(funding.output.funding_leverage_regime, row.expected) << row.open_interest.back();
    }
}

}  // namespace
}  // namespace brackwater
