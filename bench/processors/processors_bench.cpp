// Per-trade cost of the indicator processors on a recorded-style stream, in the engine's
// order: the engine's aggregation windows, then every processor a trade updates; book
// snapshots (every 0.5 s) and asset contexts (every 3 s) go to their handlers' processors as
// they fall due. The stream is replayed with time moved forward on each pass, after one
// untimed pass, so the figures are steady state. Reports ns and heap allocations per trade.

#include "bench/processors/stream.hpp"
#include "bench/support/alloc_counter.hpp"
#include "core/primitives/window_set.hpp"
#include "core/processors/amro.hpp"
#include "core/processors/bipower.hpp"
#include "core/processors/book_imbalance.hpp"
#include "core/processors/cdm.hpp"
#include "core/processors/entropy.hpp"
#include "core/processors/flow_imbalance.hpp"
#include "core/processors/funding.hpp"
#include "core/processors/hawkes.hpp"
#include "core/processors/kyle.hpp"
#include "core/processors/liquidity_sweep.hpp"
#include "core/processors/resilience.hpp"
#include "core/processors/volatility.hpp"
#include "core/processors/vpin.hpp"
#include "core/processors/vwap.hpp"
#include "core/processors/wallet_flow.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

using namespace brackwater;

constexpr std::size_t kTrades = 300'000;

bench::MarketStream& stream() {
    static bench::MarketStream s = bench::generate_stream(kTrades, 20'251'216);
    return s;
}

// The trade-flow and volatility processors alone.
struct TradeFlow {
    VolatilityProcessor volatility;
    FlowImbalanceProcessor flow;
    KyleProcessor kyle;
    BipowerProcessor bipower;
    HawkesProcessor hawkes;
    EntropyProcessor entropy;

    void on_trade(const EngineEvent::Trade& t) {
        benchmark::DoNotOptimize(volatility.update(t));
        flow.update(t);
        kyle.update(t);
        bipower.update(t);
        hawkes.update(t);
        entropy.update(t);
    }
    void on_book(const EngineEvent::Book&) {}
    void on_context(const EngineEvent::AssetCtx& c) { volatility.on_open_interest(c.open_interest); }
};

// One trade-flow processor alone, to see where the time goes.
template <typename Processor>
struct Single {
    Processor processor;
    void on_trade(const EngineEvent::Trade& t) {
        processor.update(t);
        benchmark::ClobberMemory();
    }
    void on_book(const EngineEvent::Book&) {}
    void on_context(const EngineEvent::AssetCtx&) {}
};

// The wallet flow with `Seeded` smart takers in its address map before the stream: 10,000, or
// enough that the map stays above its 50,000 bound with nothing it may prune.
template <std::uint32_t Seeded>
struct SeededWalletFlow {
    WfiProcessor processor{WfiConfig{}};
    SeededWalletFlow() {
        EngineEvent::Trade seed;
        seed.px = 100.0;
        seed.sz = 1'000.0;  // 100,000 in notional: smart
        Address taker{};
        taker[19] = 0x5E;  // the stream's takers are random bytes; these cannot meet them
        for (std::uint32_t n = 0; n < Seeded; ++n) {
            std::memcpy(taker.data(), &n, sizeof n);
            seed.taker = taker;
            processor.update(seed);
        }
    }
    void on_trade(const EngineEvent::Trade& t) {
        processor.update(t);
        benchmark::ClobberMemory();
    }
    void on_book(const EngineEvent::Book&) {}
    void on_context(const EngineEvent::AssetCtx&) {}
};

// Everything the engine updates per trade, book and asset context, with the start-up
// configuration.
struct AllProcessors {
    WindowSet windows = WindowSet::from_specs(default_windows(), 0);
    VolatilityProcessor volatility;
    FlowImbalanceProcessor flow;
    FundingProcessor funding;
    KyleProcessor kyle;
    BipowerProcessor bipower;
    HawkesProcessor hawkes;
    EntropyProcessor entropy;
    AmroProcessor amro;
    VwapProcessor vwap;
    CdmProcessor cdm{CdmConfig{0.1, 5, 6}};
    VpinProcessor vpin{VpinConfig{0.1, 0.8, 1'800}};
    WfiProcessor wfi{WfiConfig{50'000.0, 5'000.0, 50'000.0, 0.1}};
    ResilienceProcessor resilience;
    SweepProcessor sweep;
    ObiProcessor obi{100.0};

    void on_trade(const EngineEvent::Trade& t) {
        benchmark::DoNotOptimize(windows.on_trade(t.sz, t.px).size());
        benchmark::DoNotOptimize(volatility.update(t));
        flow.update(t);
        funding.on_trade(t.px);
        kyle.update(t);
        bipower.update(t);
        hawkes.update(t);
        entropy.update(t);
        benchmark::DoNotOptimize(amro.update(t, volatility.output.vol_percentile, flow.flow_imb_1m));
        benchmark::DoNotOptimize(vwap.update(t));
        benchmark::DoNotOptimize(cdm.update(t));
        benchmark::DoNotOptimize(vpin.update(t));
        benchmark::DoNotOptimize(wfi.update(t));
        resilience.on_trade(t);
        benchmark::DoNotOptimize(
            sweep.update(t, funding.output.funding_oi_delta, volatility.output.vol_percentile));
    }
    void on_book(const EngineEvent::Book& b) {
        benchmark::DoNotOptimize(obi.on_book(b));
        resilience.on_book(b);
    }
    void on_context(const EngineEvent::AssetCtx& c) {
        funding.on_asset_context(c);
        volatility.on_open_interest(c.open_interest);
    }
};

// Replays the whole stream once, `offset` microseconds later than recorded.
template <typename Set>
void replay(Set& set, std::uint64_t offset) {
    auto& s = stream();
    std::size_t book = 0;
    std::size_t context = 0;
    for (const auto& recorded : s.trades) {
        EngineEvent::Trade trade = recorded;
        trade.ts_us += offset;
        while (book < s.books.size() && s.books[book].ts_us + offset <= trade.ts_us) {
            auto& b = s.books[book++];
            b.ts_us += offset;
            set.on_book(b);
            b.ts_us -= offset;
        }
        while (context < s.contexts.size() && s.contexts[context].ts_us + offset <= trade.ts_us) {
            EngineEvent::AssetCtx c = s.contexts[context++];
            c.ts_us += offset;
            set.on_context(c);
        }
        set.on_trade(trade);
    }
}

template <typename Set>
void BM_PerTrade(benchmark::State& state) {
    auto set = std::make_unique<Set>();
    const std::uint64_t pass_length = stream().duration_us;
    std::uint64_t pass = 0;
    replay(*set, pass_length * pass++);  // warm-up: fills every window and table

    std::uint64_t allocations = 0;
    std::uint64_t trades = 0;
    for (auto _ : state) {
        const bench::AllocationScope scope;
        replay(*set, pass_length * pass++);
        allocations += scope.count();
        trades += stream().trades.size();
    }
    // Seconds per trade, printed with an SI prefix (n for nanoseconds).
    state.counters["time_per_trade"] = benchmark::Counter(
        static_cast<double>(trades), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_trade"] =
        static_cast<double>(allocations) / static_cast<double>(trades == 0 ? 1 : trades);
    state.counters["trades_per_pass"] = static_cast<double>(stream().trades.size());
    state.counters["books_per_pass"] = static_cast<double>(stream().books.size());
}

BENCHMARK(BM_PerTrade<AllProcessors>)->Name("per_trade/all_processors")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerTrade<TradeFlow>)->Name("per_trade/trade_flow_and_volatility")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerTrade<Single<VolatilityProcessor>>)->Name("per_trade/volatility")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerTrade<Single<FlowImbalanceProcessor>>)->Name("per_trade/flow_imbalance")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerTrade<Single<KyleProcessor>>)->Name("per_trade/kyle")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerTrade<Single<BipowerProcessor>>)->Name("per_trade/bipower")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerTrade<Single<HawkesProcessor>>)->Name("per_trade/hawkes")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerTrade<Single<EntropyProcessor>>)->Name("per_trade/entropy")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerTrade<SeededWalletFlow<10'000>>)
    ->Name("per_trade/wallet_flow_10k_smart")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerTrade<SeededWalletFlow<60'000>>)
    ->Name("per_trade/wallet_flow_60k_smart")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerTrade<SeededWalletFlow<142'000>>)
    ->Name("per_trade/wallet_flow_142k_smart")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
