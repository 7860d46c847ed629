/*
 * Feeds trades to a KyleProcessor and compares its buckets, open volumes and regression outputs
 * with values worked out here. A trade adds its size to the open bucket; reaching 0.1 closes it as
 * a pair of signed volume and return in basis points, and the excess opens the next bucket on the
 * same side at the trade's price. regress recomputes slope and R² from the pairs that pairs_of
 * reads out, while ReferenceKyle replays the whole loop for a large trade. Several comparisons are
 * exact, so expected values are built by the same chain of subtractions instead of a rounded
 * closed form.
 */
#include "core/processors/kyle.hpp"

#include "tests/processors_flow/trade.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace brackwater {
namespace {

using test::kBuy;
using test::kSell;
using test::trade;

constexpr std::uint64_t kT0 = 1'700'000'000'000'000;

std::vector<std::pair<double, double>> pairs_of(const KyleProcessor& k) {
    std::vector<std::pair<double, double>> out;
    // back(0) is the newest pair, so the index counts down. Testing before decrementing keeps the
    // unsigned index from wrapping and makes an empty ring give an empty vector.
    for (std::size_t i = k.buckets.len(); i-- > 0;) {
        out.push_back(k.buckets.back(i));  // oldest first
    }
    return out;
}

struct Regression {
    double lambda = 0.0;
    double r_squared = 0.0;
    bool defined = false;
};

// Least-squares fit of y on x with an intercept: slope Sxy / Sxx around the means. An empty input
// divides 0 by 0 for the means, but both loops are skipped, so Sxx stays 0 and the result is
// undefined instead of NaN.
Regression regress(const std::vector<std::pair<double, double>>& pairs) {
    double mx = 0.0;
    double my = 0.0;
    for (const auto& [x, y] : pairs) {
        mx += x;
        my += y;
    }
    mx /= static_cast<double>(pairs.size());
    my /= static_cast<double>(pairs.size());
    double sxx = 0.0;
    double syy = 0.0;
    double sxy = 0.0;
    for (const auto& [x, y] : pairs) {
        sxx += (x - mx) * (x - mx);
        syy += (y - my) * (y - my);
        sxy += (x - mx) * (y - my);
    }
    // Equal x values give no slope. The default Regression has defined == false, which callers
    // must test before using lambda.
    if (sxx <= 1e-15) {
        return {};
    }
    // Constant y makes Syy 0, so R² is set to 0 while the slope, also 0, still counts as defined.
    // The min removes rounding that could lift the quotient just above 1.
    const double r2 = sxx * syy > 1e-15 ? std::min(sxy * sxy / (sxx * syy), 1.0) : 0.0;
    return {sxy / sxx, r2, true};
}

TEST(Kyle, LargeTradeFillsFollowOnBucketsWithZeroReturn) {
    KyleProcessor k;
    k.update(trade(kT0, 100.0, 0.35, kBuy));
    const auto pairs = pairs_of(k);
    ASSERT_EQ(pairs.size(), 3u);
    // A bucket records all the volume open when it closes, not a 0.1 slice: 0.35, then 0.25, then
    // 0.15. The last 0.05 is below the bucket size and stays open.
    const double expected_volumes[] = {0.35, 0.35 - 0.1, 0.35 - 0.1 - 0.1};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(pairs[i].first, expected_volumes[i]) << i;
        EXPECT_EQ(pairs[i].second, 0.0) << i;
    }
    EXPECT_NEAR(k.total_volume, 0.05, 1e-12);
    EXPECT_NEAR(k.buy_volume, 0.05, 1e-12);
    EXPECT_EQ(k.sell_volume, 0.0);
    EXPECT_EQ(k.start_price, 100.0);
}

TEST(Kyle, BucketReturnRunsFromStartPriceToClosingTrade) {
    KyleProcessor k;
    k.update(trade(kT0, 100.0, 0.04, kBuy));
    k.update(trade(kT0 + 1, 100.5, 0.03, kSell));
    EXPECT_EQ(k.buckets.len(), 0u);
    k.update(trade(kT0 + 2, 101.0, 0.05, kBuy));  // total 0.12: closes with overflow 0.02 (buy)
    ASSERT_EQ(k.buckets.len(), 1u);
    // Signed volume is buys less sells, 0.09 - 0.03 = 0.06, although the bucket held 0.12 in
    // total.
    EXPECT_DOUBLE_EQ(k.buckets.back(0).first, 0.04 + 0.05 - 0.03);
    // The return is 1 / 100 x 10,000 = 100 basis points. The trade at 100.5 lies inside the bucket
    // and has no influence on it.
    EXPECT_DOUBLE_EQ(k.buckets.back(0).second, (101.0 - 100.0) / 100.0 * 10'000.0);
    // The overflow of 0.02 belongs wholly to the closing trade's side, so the earlier sell of 0.03
    // does not carry over.
    EXPECT_NEAR(k.buy_volume, 0.02, 1e-12);
    EXPECT_EQ(k.sell_volume, 0.0);
    EXPECT_EQ(k.start_price, 101.0);

    // A bucket closed exactly leaves nothing open.
    KyleProcessor exact;
    exact.update(trade(kT0, 100.0, 0.1, kSell));
    EXPECT_EQ(exact.buckets.len(), 1u);
    EXPECT_EQ(exact.buckets.back(0).first, -0.1);
    EXPECT_EQ(exact.sell_volume, 0.0);
    EXPECT_EQ(exact.total_volume, 0.0);
}

TEST(Kyle, OutputsWaitForFiveBucketsAndVaryingVolumes) {
    KyleProcessor k;
    double px = 100.0;
    // Eight trades of exactly one bucket each pass the five-bucket minimum, so the zero outputs
    // after the fifth come from the missing spread in volume, not from too few buckets.
    for (int i = 0; i < 8; ++i) {  // equal signed volumes: Sxx is 0
        px += 0.5;
        k.update(trade(kT0 + i, px, 0.1, kBuy));
        EXPECT_EQ(k.kyle_lambda, 0.0) << i;
        EXPECT_EQ(k.kyle_r_squared, 0.0) << i;
    }

    KyleProcessor fresh;
    struct Step {
        double px;
        double sz;
        TradeSide side;
    };
    // Leftovers carry over from trade to trade, so one trade can close several buckets. The first
    // three close one each; the fourth finds 0.08 open, reaches 0.28 and closes two, which brings
    // the window to five and starts the regression checks.
    const Step steps[] = {
        {100.0, 0.12, kBuy}, {100.3, 0.15, kBuy},  {100.1, 0.11, kSell}, {100.4, 0.2, kBuy},
        {99.9, 0.13, kSell}, {99.5, 0.17, kSell},  {99.8, 0.1, kBuy},   {100.6, 0.3, kBuy},
    };
    int completed = 0;
    for (const auto& s : steps) {
        const std::size_t before = fresh.buckets.len();
        fresh.update(trade(kT0, s.px, s.sz, s.side));
        // The growth in ring length equals the buckets closed just as long as the ring is not
        // full; these steps close 12, well below its 50 places.
        completed += static_cast<int>(fresh.buckets.len() - before);
        if (fresh.buckets.len() < 5) {
            EXPECT_EQ(fresh.kyle_lambda, 0.0);
            continue;
        }
        const Regression expected = regress(pairs_of(fresh));
        ASSERT_TRUE(expected.defined);
        EXPECT_TRUE(test::close(fresh.kyle_lambda, expected.lambda, 1e-10)) << fresh.kyle_lambda;
        EXPECT_TRUE(test::close(fresh.kyle_r_squared, expected.r_squared, 1e-10));
        EXPECT_GE(fresh.kyle_r_squared, 0.0);
        EXPECT_LE(fresh.kyle_r_squared, 1.0);
    }
    EXPECT_GE(completed, 6);
}

// The bucket loop as written, run without any cap: the reference for trades under the cap.
struct ReferenceKyle {
    // Every pair ever closed, oldest first. Unlike the processor's ring it is never trimmed, so
    // its size is also the bucket count compared with the cap.
    std::vector<std::pair<double, double>> pushed;
    double buy = 0.0;
    double sell = 0.0;
    double total = 0.0;
    double start = 0.0;
    // lambda_stats, by its formulas
    bool seen = false;
    // Exponentially weighted mean and variance of lambda, taking one sample per closed bucket that
    // has a defined regression.
    double mean = 0.0;
    double var = 0.0;
    double zscore = 0.0;

    // Has to run after every push, not once per trade, because each closed bucket adds its own
    // lambda to the running statistics.
    void regress_newest() {
        if (pushed.size() < 5) return;
        const std::size_t n = std::min<std::size_t>(pushed.size(), 50);
        const std::vector<std::pair<double, double>> window(pushed.end() - static_cast<long>(n), pushed.end());
        const Regression r = regress(window);
        if (!r.defined) return;
        // The first lambda seeds the mean and leaves the variance at 0, so there is no deviation
        // to score yet.
        if (!seen) {
            seen = true;
            mean = r.lambda;
            zscore = 0.0;
            return;
        }
        // Weight 2 / (100 + 1), a span of 100 samples.
        const double a = 2.0 / 101.0;
        const double d = r.lambda - mean;
        mean += a * d;
        var = (1.0 - a) * (var + a * d * d);
        // The score uses the mean and variance already updated with this lambda. A deviation below
        // 1e-10 gives 0 instead of dividing by almost nothing.
        zscore = std::sqrt(var) < 1e-10 ? 0.0 : (r.lambda - mean) / std::sqrt(var);
    }

    // Needs a finite size. With infinity or NaN the overflow never compares below 0.1, so the loop
    // would not end.
    void update(double px, double sz, TradeSide side) {
        // Zero marks a start price not yet set. After the first bucket it is always the price of
        // the trade that closed the previous one.
        if (start == 0.0) start = px;
        (side == kBuy ? buy : sell) += sz;
        total += sz;
        if (total < 0.1) return;
        while (true) {
            pushed.emplace_back(buy - sell, start > 0.0 ? (px - start) / start * 10'000.0 : 0.0);
            regress_newest();
            const double overflow = total - 0.1;
            buy = sell = total = 0.0;
            // A remainder of rounding size counts as an exact close and leaves the new bucket
            // empty.
            if (overflow > 1e-15) {
                (side == kBuy ? buy : sell) = overflow;
                total = overflow;
            }
            // Moving the start to the current price is what gives follow-on buckets of the same
            // trade a return of 0.
            start = px;
            if (overflow < 0.1) break;
        }
    }
};

TEST(Kyle, CapBoundsBucketsPerTradeAndLeavesSmallerTradesUntouched) {
    constexpr auto cap = KyleProcessor::kMaxBucketsPerTrade;
    struct Case {
        const char* name;
        double size;
        bool over_cap;
    };
    // The sizes are derived from the cap so that they keep their side of it if it changes. The
    // second case has 0.07 already open, so it totals 0.43 short of cap buckets.
    const Case cases[] = {
        {"well under the cap", 123.456, false},
        {"just under the cap", static_cast<double>(cap) * 0.1 - 0.5, false},
        {"over the cap", static_cast<double>(cap) * 0.1 + 250.03, true},
        {"far over the cap", 5e9, true},
    };
    for (const auto& c : cases) {
        KyleProcessor k;
        ReferenceKyle ref;
        // Leaves 0.07 of sells open, so the first bucket of the big buy has mixed sides and a
        // return of 0.2 / 50 x 10,000 = 40 basis points.
        k.update(trade(kT0, 50.0, 0.07, kSell));
        ref.update(50.0, 0.07, kSell);
        k.update(trade(kT0 + 1, 50.2, c.size, kBuy));
        if (!c.over_cap) {
            ref.update(50.2, c.size, kBuy);
            ASSERT_LE(ref.pushed.size(), cap) << c.name;
            // The ring holds the newest 50 pairs of the uncapped loop.
            ASSERT_EQ(k.buckets.len(), 50u) << c.name;
            for (std::size_t i = 0; i < 50; ++i) {
                EXPECT_EQ(k.buckets.back(i), ref.pushed[ref.pushed.size() - 1 - i]) << c.name;
            }
            EXPECT_EQ(k.total_volume, ref.total) << c.name;
            EXPECT_EQ(k.buy_volume, ref.buy) << c.name;
            // The newest 50 buckets all have return 0, so this lambda is 0. The mean and z-score
            // checked next still carry the earlier windows that held the 40-point bucket, and so
            // show that every bucket was regressed.
            const Regression expected = regress(pairs_of(k));
            EXPECT_TRUE(test::close(k.kyle_lambda, expected.lambda, 1e-9)) << c.name;
            EXPECT_TRUE(test::close(k.kyle_lambda_zscore, ref.zscore, 1e-9)) << c.name;
            EXPECT_TRUE(test::close(k.lambda_stats.mean, ref.mean, 1e-9)) << c.name;
        } else {
            // Exactly `cap` buckets were completed: the first carries the sell's 0.07 against
            // the buy, every later one is a follow-on with return 0; what stays open is less
            // than one bucket.
            EXPECT_EQ(k.buckets.len(), 50u) << c.name;
            EXPECT_LT(k.total_volume, k.bucket_size) << c.name;
            EXPECT_GE(k.total_volume, 0.0) << c.name;
            EXPECT_EQ(k.sell_volume, 0.0) << c.name;
            const double first_overflow = 0.07 + c.size - 0.1;
            const double newest = k.buckets.back(0).first;
            // The newest pushed bucket is the cap-th: first overflow less cap - 2 buckets.
            double expected_newest = first_overflow;
            // The second bucket holds the first overflow and each later one 0.1 less, so the
            // cap-th is cap - 2 steps down. Subtracting step by step reproduces the rounding that
            // the exact comparison needs; writing i + 2 < cap avoids unsigned wrap-around.
            for (std::uint64_t i = 0; i + 2 < cap; ++i) expected_newest -= 0.1;
            EXPECT_EQ(newest, expected_newest) << c.name;
            EXPECT_EQ(k.buckets.back(0).second, 0.0) << c.name;
        }
    }
}

TEST(Kyle, NonFiniteSizeEndsTheBucketLoop) {
    const double sizes[] = {std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    for (const double size : sizes) {
        KyleProcessor k;
        k.update(trade(kT0, 100.0, size, kBuy));
        EXPECT_EQ(k.total_volume, 0.0) << size;
        // Ordinary trades go on filling buckets afterwards.
        k.update(trade(kT0 + 1, 100.0, 0.35, kSell));
        // 0.35 closes three buckets and leaves 0.05, which can hold just when no infinity or NaN
        // stayed in the open volumes.
        EXPECT_NEAR(k.sell_volume, 0.05, 1e-12) << size;
    }
}

}  // namespace
}  // namespace brackwater
