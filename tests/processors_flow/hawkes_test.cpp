/*
 * Checks a self-exciting model of trade arrivals: each trade raises the intensity, which then
 * fades back towards a base rate. The tests drive HawkesProcessor with chosen gaps and compare the
 * intensity, the periodic refit of mu and alpha from gap statistics, and the cascade flag built
 * from intensity z-score and branching. Trade order matters throughout, because the gaps and the
 * trade count decide when and how the parameters change.
 */
#include "core/processors/hawkes.hpp"

#include "tests/processors_flow/trade.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace brackwater {
namespace {

using test::kBuy;
using test::trade;

constexpr std::uint64_t kT0 = 1'700'000'000'000'000;
// Rates are per microsecond, so this base is 0.1 trades per second. Branching is kAlpha / kBeta,
// which is 0.7 here.
constexpr double kMu = 1e-7;
constexpr double kAlpha = 2.426018e-7;
constexpr double kBeta = 3.46574e-7;

TEST(Hawkes, StartingParametersGiveBranchingSevenTenths) {
    HawkesProcessor h;
    h.update(trade(kT0, 100.0, 1.0, kBuy));
    EXPECT_DOUBLE_EQ(h.hawkes_intensity, kMu + kAlpha);
    EXPECT_NEAR(h.hawkes_branching, 0.7, 1e-6);
    EXPECT_EQ(h.hawkes_intensity_zscore, 0.0);
    EXPECT_FALSE(h.hawkes_cascade);
    // The excitation halves in about 2 s.
    EXPECT_NEAR(std::exp(-kBeta * 2'000'000.0), 0.5, 1e-5);
}

TEST(Hawkes, ExcitationDecaysBetweenTrades) {
    struct Case {
        std::uint64_t gap_us;
    };
    const Case cases[] = {{1}, {250'000}, {2'000'000}, {60'000'000}};
    for (const auto& c : cases) {
        HawkesProcessor h;
        h.update(trade(kT0, 100.0, 1.0, kBuy));
        h.update(trade(kT0 + c.gap_us, 100.0, 1.0, kBuy));
        const double dt = static_cast<double>(c.gap_us);
        // The first trade leaves kMu + kAlpha; the part above the base fades over the gap, then
        // the second trade adds kAlpha. For a 2 s gap the result is about 1e-7 + 1.5 * 2.426e-7 =
        // 4.64e-7.
        const double expected = (kMu + kAlpha - kMu) * std::exp(-kBeta * dt) + kMu + kAlpha;
        EXPECT_TRUE(test::close(h.hawkes_intensity, expected)) << c.gap_us;
        EXPECT_EQ(h.interarrival_stats.mean, dt) << c.gap_us;
    }
}

TEST(Hawkes, SameOrEarlierTimeResetsToBaseAndSkipsInterarrivals) {
    // The second value lies before both earlier trades, so an unsigned difference would wrap.
    // Either case must drop the old excitation, leave the gap statistics alone and still move
    // last_trade_us to the given time.
    for (const std::uint64_t second : {kT0, kT0 - 1'000'000}) {
        HawkesProcessor h;
        h.update(trade(kT0 - 500'000, 100.0, 1.0, kBuy));
        h.update(trade(kT0, 100.0, 1.0, kBuy));
        const double mean_before = h.interarrival_stats.mean;
        h.update(trade(second, 100.0, 1.0, kBuy));
        EXPECT_DOUBLE_EQ(h.hawkes_intensity, kMu + kAlpha);
        EXPECT_EQ(h.interarrival_stats.mean, mean_before);
        EXPECT_EQ(h.last_trade_us, second);
        EXPECT_EQ(h.trade_count, 3u);
    }
}

// Recalibration from the inter-arrival mean m and deviation s, by the formulas.
struct Calibrated {
    double mu;
    double alpha;
};

Calibrated calibrate(double m, double s) {
    const double cv = s / (m + 1e-15);
    // Gaps no more spread than a Poisson process (cv of 1) give no self-excitation. With cv 2, n
    // is 1 - 1/4 = 0.75, and a mean gap of 1'000'000 gives mu 0.25e-6. The cap of 0.95 keeps the
    // branching below 1, where the process would no longer be stable.
    const double n = cv > 1.0 ? std::clamp(1.0 - 1.0 / (cv * cv), 0.0, 0.95) : 0.0;
    return {std::max((1.0 - n) / m, 1e-9), n * kBeta};
}

TEST(Hawkes, RecalibratesEveryFiftyTradesFromTheHundredth) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> gaps;  // repeated
        bool bursty;
    };
    const std::vector<Case> cases = {
        {"regular arrivals: no self-excitation", {1'000'000}, false},
        {"bursts: clustered arrivals", {1'000, 2'000, 1'500, 1'000, 60'000'000}, true},
    };
    for (const auto& c : cases) {
        HawkesProcessor h;
        double m = 0.0;
        double var = 0.0;
        bool seen = false;
        std::uint64_t t = kT0;
        const double a = 2.0 / 201.0;
        for (int i = 1; i <= 150; ++i) {
            const std::uint64_t gap = i == 1 ? 0 : c.gaps[static_cast<std::size_t>(i) % c.gaps.size()];
            t += gap;
            const double mu_before = h.mu;
            const double alpha_before = h.alpha;
            h.update(trade(t, 100.0, 1.0, kBuy));
            // The first trade has no gap before it, so trade 100 is fitted from 99 gaps, its own
            // included.
            if (i > 1) {
                const double dt = static_cast<double>(gap);
                if (!seen) {
                    seen = true;
                    m = dt;
                } else {
                    const double d = dt - m;
                    m += a * d;
                    var = (1.0 - a) * (var + a * d * d);
                }
            }
            if (i == 100 || i == 150) {
                const Calibrated expected = calibrate(m, std::sqrt(var));
                EXPECT_TRUE(test::close(h.mu, expected.mu, 1e-10)) << c.name << " " << i;
                EXPECT_TRUE(test::close(h.alpha, expected.alpha, 1e-10)) << c.name << " " << i;
                EXPECT_EQ(h.alpha > 0.0, c.bursty) << c.name;
            } else {
                // Exact comparison, because between refits the parameters must not be touched at
                // all.
                EXPECT_EQ(h.mu, mu_before) << c.name << " " << i;
                EXPECT_EQ(h.alpha, alpha_before) << c.name << " " << i;
            }
        }
        EXPECT_EQ(h.beta, kBeta);
        EXPECT_TRUE(test::close(h.hawkes_branching, std::clamp(h.alpha / kBeta, 0.0, 1.0)));
    }
}

TEST(Hawkes, CascadeNeedsIntensitySpikeAndHighBranching) {
    // Bursty arrivals calibrate the branching above 0.85; then a tight burst spikes intensity.
    HawkesProcessor h;
    std::uint64_t t = kT0;
    bool cascade = false;
    for (int i = 1; i <= 400; ++i) {
        // Bursts of trades 500 us apart, split by pauses of 600 s that let the excitation die out.
        // Without weighting, the gaps average about 30 s with a deviation near 131 s, so cv is
        // about 4.4 and the refitted branching about 0.95.
        t += (i % 20 == 0) ? 600'000'000 : 500;
        h.update(trade(t, 100.0, 1.0, kBuy));
        const bool expected = h.hawkes_intensity_zscore > 2.0 && h.hawkes_branching > 0.85;
        EXPECT_EQ(h.hawkes_cascade, expected) << i;
        cascade = cascade || h.hawkes_cascade;
    }
    EXPECT_GT(h.hawkes_branching, 0.85);
    EXPECT_TRUE(cascade);

    // The same spikes with the starting branching of 0.7 never flag.
    HawkesProcessor calm;
    t = kT0;
    // Stops one trade before the first refit at 100, so the branching stays at 0.7, below the 0.85
    // limit, however high the intensity climbs.
    for (int i = 1; i <= 99; ++i) {
        t += (i % 20 == 0) ? 600'000'000 : 500;
        calm.update(trade(t, 100.0, 1.0, kBuy));
        EXPECT_FALSE(calm.hawkes_cascade) << i;
    }
}

}  // namespace
}  // namespace brackwater
