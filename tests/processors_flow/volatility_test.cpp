/*
 * Drives a VolatilityProcessor with trades and open-interest updates and checks its volatilities,
 * percentile, regime, pressures and deleveraging flag. Each trade after the first yields one log
 * return, which feeds an exponentially weighted variance per horizon; the one-hour value is then
 * ranked against its own past to choose the regime. Pressures move on every trade, starting with
 * the first. Deleveraging is judged when open interest arrives, from what the trades since the
 * previous update did, so the order of the two kinds of call matters.
 */
#include "core/processors/volatility.hpp"

#include "tests/processors_flow/trade.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace brackwater {
namespace {

using test::kBuy;
using test::kSell;
using test::trade;

constexpr std::uint64_t kT0 = 1'700'000'000'000'000;

TEST(Volatility, FirstTradeOnlySetsPressure) {
    struct Case {
        TradeSide side;
        bool liquidation;
        double buy_pressure;
        double sell_pressure;
    };
    // The first trade sets the pressures outright instead of blending them in from 0. The trade's
    // own side gets 1, or 2 for a liquidation, and the other side gets 0.
    const Case cases[] = {
        {kBuy, false, 1.0, 0.0},
        {kSell, false, 0.0, 1.0},
        {kSell, true, 0.0, 2.0},
        {kBuy, true, 2.0, 0.0},
    };
    for (const auto& c : cases) {
        VolatilityProcessor v;
        const auto changes = v.update(trade(kT0, 100.0, 1.0, c.side, c.liquidation));
        EXPECT_FALSE(changes.any());
        EXPECT_EQ(v.output.vol_1m, 0.0);
        EXPECT_EQ(v.output.vol_4h, 0.0);
        EXPECT_EQ(v.output.vol_percentile, 0.5);
        EXPECT_EQ(v.output.vol_regime, VolRegime::Medium);
        EXPECT_EQ(v.trade_count, 1u);
        // One price gives no return, so nothing is ranked yet and the percentile keeps its neutral
        // 0.5.
        EXPECT_EQ(v.vol_percentile_window.len(), 0u);
        EXPECT_EQ(v.buy_pressure.value, c.buy_pressure);
        EXPECT_EQ(v.sell_pressure.value, c.sell_pressure);
    }
}

TEST(Volatility, SecondTradeGivesZeroVolatilityIntoThePercentile) {
    VolatilityProcessor v;
    v.update(trade(kT0, 100.0, 1.0, kBuy));
    const auto changes = v.update(trade(kT0 + 1, 101.0, 1.0, kBuy));
    EXPECT_FALSE(changes.any());
    for (const double out : {v.output.vol_1m, v.output.vol_5m, v.output.vol_15m, v.output.vol_1h,
                             v.output.vol_4h}) {
        EXPECT_EQ(out, 0.0);
    }
    // The single return equals the mean it seeds, so the variance is 0, but that 0 is still
    // recorded as a sample. Ranked against itself it scores (0 + 0.5) / 1 = 0.5.
    EXPECT_EQ(v.vol_percentile_window.len(), 1u);
    EXPECT_EQ(v.output.vol_percentile, 0.5);
    EXPECT_EQ(v.output.vol_regime, VolRegime::Medium);
}

TEST(Volatility, LiquidationSellMovesPressureByTwiceTheWeight) {
    VolatilityProcessor v;
    v.update(trade(kT0, 100.0, 1.0, kBuy));
    v.update(trade(kT0, 100.0, 1.0, kSell));
    const double before = v.sell_pressure.value;  // 2/21 x 1
    v.update(trade(kT0, 100.0, 1.0, kSell, true));
    // The weight stays 2/21; a liquidation doubles the target instead. The value goes from about
    // 0.095 to 0.095 + 0.095 x 1.905 = 0.277.
    EXPECT_DOUBLE_EQ(v.sell_pressure.value, before + 2.0 / 21.0 * (2.0 - before));
    // Buy pressure starts at 1 and decays by 19/21 on each of the two sells, to about 0.819.
    EXPECT_DOUBLE_EQ(v.buy_pressure.value, (1.0 - 2.0 / 21.0) * (1.0 - 2.0 / 21.0));
}

// Independent recomputation of one horizon: mean and variance of the log returns.
double horizon_vol(const std::vector<double>& returns, double n, double factor) {
    const double a = 2.0 / (n + 1.0);
    double mean = returns[0];
    double var = 0.0;
    for (std::size_t i = 1; i < returns.size(); ++i) {
        const double d = returns[i] - mean;
        mean = mean + a * d;
        var = (1.0 - a) * (var + a * d * d);
    }
    return factor * std::sqrt(var);
}

TEST(Volatility, HorizonsAnnualiseTheDeviationOfLogReturns) {
    const std::vector<double> prices = {100.0, 100.5, 99.8, 101.2, 100.9, 102.3};
    VolatilityProcessor v;
    std::vector<double> returns;
    for (std::size_t i = 0; i < prices.size(); ++i) {
        v.update(trade(kT0 + i, prices[i], 0.1, kBuy));
        // The first price has no predecessor, so six prices give five returns.
        if (i > 0) {
            returns.push_back(std::log(prices[i] / prices[i - 1]));
        }
    }
    struct Horizon {
        double out;
        double n;
        double factor;
    };
    // n is a span counted in returns, one per trade, and does not depend on the timestamps. The
    // factor is the square root of the number of periods in a 365.25-day year: 365.25 x 1,440 =
    // 525,960 minutes, and a fifth of that, 105,192, for five minutes.
    const Horizon horizons[] = {
        {v.output.vol_1m, 30, std::sqrt(525'960.0)},  {v.output.vol_5m, 100, std::sqrt(105'192.0)},
        {v.output.vol_15m, 200, std::sqrt(35'064.0)}, {v.output.vol_1h, 500, std::sqrt(8'766.0)},
        {v.output.vol_4h, 1000, std::sqrt(2'191.5)},
    };
    for (const auto& h : horizons) {
        EXPECT_TRUE(test::close(h.out, horizon_vol(returns, h.n, h.factor))) << h.n << " " << h.out;
        // close() allows an absolute error for expected values below 1, so this separately rules
        // out an output stuck at 0.
        EXPECT_GT(h.out, 0.0);
    }
}

TEST(Volatility, JumpInVolatilityRanksHighAndRaisesBothFlags) {
    VolatilityProcessor v;
    for (int i = 0; i < 4; ++i) {  // three zero returns: vol_1h 0 three times, all in one bin
        EXPECT_FALSE(v.update(trade(kT0 + i, 100.0, 0.1, kBuy)).any());
    }
    const auto changes = v.update(trade(kT0 + 4, 105.0, 0.1, kBuy));
    // vol_1h is about 0.29, inside the first range -1 .. 1 but above the zeros' bin.
    EXPECT_GT(v.output.vol_1h, 0.1);
    // The log return of 1.05 is 0.0488. With weight 2/501 the deviation is about 0.00308, and
    // times the square root of 8,766 that gives 0.288.
    EXPECT_LT(v.output.vol_1h, 0.9);
    // Rank of the newest sample: three lower ones plus half of itself, out of four, which is
    // 0.875.
    EXPECT_DOUBLE_EQ(v.output.vol_percentile, (3.0 + 0.5) / 4.0);
    EXPECT_EQ(v.output.vol_regime, VolRegime::High);
    EXPECT_EQ(v.reported_regime, VolRegime::High);
    EXPECT_EQ(changes.flags, (std::array<bool, 4>{true, true, false, false}));

    // Unchanged regime: no flags.
    EXPECT_FALSE(v.update(trade(kT0 + 5, 105.0, 0.1, kBuy)).any());
    EXPECT_EQ(v.output.vol_regime, VolRegime::High);
}

// The steps share one processor, so each drop is measured from the open interest of the step
// before, and later rows depend on earlier ones.
TEST(Volatility, DeleveragingNeedsOiDropRisingVolAndOneSidedPressure) {
    struct Step {
        const char* name;
        std::vector<double> prices;  // sell trades before the open-interest update
        double open_interest;
        bool expected;
    };
    // Threshold fixed at the first update: 1 % of 1,000 = 10.
    const std::vector<Step> steps = {
        {"first update only sets the threshold", {}, 1'000.0, false},
        {"vol rises but oi falls only 5", {100.0, 101.0}, 995.0, false},
        {"oi falls 15 but vol did not rise", {}, 980.0, false},
        {"oi falls 15 with vol rising and sellers pressing", {103.0}, 965.0, true},
        {"next update without the conditions clears it", {}, 965.0, false},
        {"threshold stays 10 after oi fell", {110.0}, 956.0, false},
    };
    VolatilityProcessor v;
    std::uint64_t t = kT0;
    for (const auto& step : steps) {
        for (const double px : step.prices) {
            v.update(trade(++t, px, 1.0, kSell));
        }
        v.on_open_interest(step.open_interest);
        EXPECT_EQ(v.output.deleveraging, step.expected) << step.name;
        EXPECT_DOUBLE_EQ(v.oi_drop_threshold, 10.0) << step.name;
    }
}

TEST(Volatility, BalancedPressureBlocksDeleveraging) {
    VolatilityProcessor v;
    // Sets the threshold to 10 and takes the starting volatility of 0, so the later fall of 100
    // and the price moves in between satisfy the other two conditions.
    v.on_open_interest(1'000.0);
    std::uint64_t t = kT0;
    // The first buy sets the pressures to 1 and 0. It takes many alternating trades to forget
    // that: after 39 more its weight is (19/21)^39, about 0.02.
    for (int i = 0; i < 40; ++i) {  // alternating sides: both pressures near 0.5
        v.update(trade(++t, 100.0 + (i % 3), 1.0, i % 2 ? kSell : kBuy));
    }
    ASSERT_LT(v.sell_pressure.value, 0.7);
    ASSERT_LT(v.buy_pressure.value, 0.7);
    v.on_open_interest(900.0);
    EXPECT_FALSE(v.output.deleveraging);
}

}  // namespace
}  // namespace brackwater
