// One setup evaluation (state, trend filter and pattern matching) and one trade through an
// open position, with heap allocations per operation.

#include "bench/support/alloc_counter.hpp"
#include "core/engine/setups/setup_evaluator.hpp"
#include "core/engine/setups/setup_patterns.hpp"
#include "core/strategy/strategy.hpp"
#include "tests/setups/evaluator_support.hpp"

#include <benchmark/benchmark.h>

#include <array>

namespace {

using namespace brackwater;

using testing_support::kSecond;
using testing_support::kStart;

void report_allocations(benchmark::State& state, const bench::AllocationScope& scope) {
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(scope.count()), benchmark::Counter::kAvgIterations);
}

void BM_EvaluateWithSetup(benchmark::State& state) {
    SetupEvaluator evaluator{SetupConfig{}};
    // A CdmDivergenceReversal long: the matcher walks every earlier variant and builds a tag text.
    SetupInputs in = testing_support::medium_divergence_inputs();
    std::uint64_t now = kStart;
    // Fill the price history so the structural test runs.
    for (std::uint64_t i = 0; i < SetupConfig{}.price_history_len; ++i) {
        in.now = now += kSecond;
        evaluator.evaluate(in);
    }
    bench::AllocationScope scope;
    for (auto _ : state) {
        in.now = now += kSecond;
        evaluator.evaluate(in);
        benchmark::DoNotOptimize(evaluator.signal());
    }
    report_allocations(state, scope);
}
BENCHMARK(BM_EvaluateWithSetup);

void BM_BuildSetup(benchmark::State& state) {
    SetupEvaluator evaluator{SetupConfig{}};
    SetupInputs in = testing_support::medium_divergence_inputs(kStart);
    evaluator.evaluate(in);
    const SignalState signal_state = evaluator.signal().state;
    bench::AllocationScope scope;
    for (auto _ : state) {
        auto setup = build_setup(signal_state, TrendFilter::Ranging);
        benchmark::DoNotOptimize(setup);
    }
    report_allocations(state, scope);
}
BENCHMARK(BM_BuildSetup);

// An open long with its trail tightened; trades move between the trail and the take profit,
// some of them making new highs that ratchet the stop.
void BM_OnTradeOpen(benchmark::State& state) {
    StrategyConfig config;
    config.leverage = 10.0;
    config.stop_bps = 100.0;
    config.tp_bps = 5000.0;  // far above any price a run reaches (see below)
    config.trend_stop_bps = 220.0;
    Strategy strategy{config};
    Position position;
    position.entry_price = 100.0;
    position.size = 0.5;
    position.notional = 50.0;
    position.hwm = 101.0;
    position.current_stop = 100.9;
    position.initial_stop = 99.0;
    position.trail_distance_bps = 5.0;
    position.trailing_active = true;
    position.trailing_tightened = true;
    position.direction = Direction::Long;
    strategy.adopt_position(PositionState::Open{position});

    // Every fourth trade is a new high; the slow drift keeps the others above the trailing stop
    // (0.05 below the high). A run of a billion trades drifts by 25, short of the take profit
    // at 150.
    constexpr std::array<double, 4> kPrices{100.96, 100.98, 100.97, 101.0};
    constexpr double kDriftPerTrade = 2.5e-8;
    std::uint64_t now = kStart;
    std::size_t i = 0;
    bench::AllocationScope scope;
    for (auto _ : state) {
        const double drift = kDriftPerTrade * static_cast<double>(i);
        strategy.on_trade(kPrices[i++ & 3] + drift, now += 1000);
        benchmark::DoNotOptimize(strategy.state());
    }
    report_allocations(state, scope);
    const auto* open = strategy.state().get<PositionState::Open>();
    if (open == nullptr) {
        state.SkipWithError("the position left Open");
    } else if (state.iterations() >= 4 && !(open->position.current_stop > 100.9)) {
        state.SkipWithError("the stop never followed a new high");
    }
}
BENCHMARK(BM_OnTradeOpen);

}  // namespace

BENCHMARK_MAIN();
