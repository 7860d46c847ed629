// One telemetry tick as the writer stores it: the indicators, signal and heartbeat rows of one
// snapshot, on a store file.

#include "app/db/database.hpp"
#include "bench/db/store_files.hpp"
#include "bench/support/alloc_counter.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>

namespace {

// Opens a store in a scratch directory, then in each iteration advances one snapshot's timestamp
// and inserts its three rows in turn, reporting the mean number of heap allocations per tick.
void BM_TelemetryTick(benchmark::State& state) {
    const std::filesystem::path dir = store_bench::scratch_dir();
    {
        auto store = tarnwell::db::Database::open((dir / "tarnwell.db").string());
        if (!store) throw std::runtime_error(store.message());
        brackwater::EngineSnapshot snapshot;
        snapshot.timestamp = 1'700'000'000'000'000;
        snapshot.price = 60'123.5;
        snapshot.signal.setup = brackwater::Setup{"flow,book", brackwater::Direction::Long,
                                                  brackwater::Confidence::High,
                                                  brackwater::SetupPattern::ExhaustionReversal, 2};
        std::uint64_t allocations = 0;
        for (auto _ : state) {
            // The step comes before the inserts, so the first stored tick is 1'700'000'001'000'000
            // and no two ticks share a timestamp.
            snapshot.timestamp += 1'000'000;
            bench::AllocationScope scope;
            // The && chain stops at the first insert that fails, leaving the later rows of that
            // tick unwritten.
            const bool ok = (*store)->insert_indicators(snapshot, "BTC").ok() &&
                            (*store)->insert_signal(snapshot, "BTC").ok() &&
                            (*store)->insert_heartbeat(snapshot, "BTC").ok();
            allocations += scope.count();
            if (!ok) state.SkipWithError("insert failed");
        }
        // kAvgIterations divides the running total by the iteration count: 36 allocations over 3
        // ticks would show as 12.
        state.counters["allocs_per_tick"] =
            benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    }
    // The inner block has ended by now, so the store is destroyed before its directory is removed.
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TelemetryTick)->Unit(benchmark::kMicrosecond);

}  // namespace
