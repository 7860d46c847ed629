// The chart's longest read: the indicator history of a million rows answered as JSON. Reports
// rows per second, the JSON size, the peak resident memory during the read (growth over the
// resident size before it) and how long the store lock was held (the longest wait of a second
// thread asking for the lock meanwhile).

#include "app/db/database.hpp"
#include "platform/duckdb/duckdb.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Copies the one seeded row a million times, with fresh values in the columns the read
// selects, so every number has its full width in the JSON.
constexpr const char* fill_indicators =
    "INSERT INTO indicators SELECT indicators.* REPLACE ("
    "1700000000000000 + i * 1000000 AS timestamp, random() * 100 AS rsi14_1m, random() * 100 AS rsi14_5m, "
    "random() * 100 AS rsi14_15m, random() * 100 AS rsi14_30m, random() * 100 AS amro_value, "
    "random() * 6 - 3 AS cdm_normalized, random() - 0.5 AS cdm_momentum, random() AS vpin_rolling, "
    "random() * 2 - 1 AS obi_weighted_imbalance, random() * 2 - 1 AS wfi_smart_flow, random() AS flow_imb_1m, "
    "random() * 3 AS spread_bps, random() * 4 - 2 AS funding_zscore) "
    "FROM indicators, range(?) AS r(i)";

constexpr std::int64_t row_count = 1'000'000;

std::filesystem::path scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::string seeded_store(const std::filesystem::path& dir) {
    const std::string path = (dir / "tarnwell.db").string();
    {
        auto store = tarnwell::db::Database::open(path);
        if (!store) throw std::runtime_error(store.message());
        brackwater::EngineSnapshot seed;
        seed.timestamp = 1;
        if (auto done = (*store)->insert_indicators(seed, "BTC"); !done) throw std::runtime_error(done.message());
    }
    auto database = platform::duckdb::Database::open(path);
    if (!database) throw std::runtime_error(database.message());
    auto connection = platform::duckdb::Connection::connect(*database);
    if (!connection) throw std::runtime_error(connection.message());
    auto fill = connection->prepare(fill_indicators);
    if (!fill) throw std::runtime_error(fill.message());
    if (auto bound = fill->bind_int64(1, row_count); !bound) throw std::runtime_error(bound.message());
    if (auto done = fill->execute(); !done) throw std::runtime_error(done.message());
    return path;
}

// Resets the kernel's peak-resident mark so the next reading covers only what follows.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size()));
    }
    return 0.0;
}

void BM_IndicatorHistoryToJson(benchmark::State& state) {
    const std::filesystem::path dir = scratch_dir();
    {
        const std::string path = seeded_store(dir);
        auto opened = tarnwell::db::Database::open(path);
        if (!opened) throw std::runtime_error(opened.message());
        tarnwell::db::Database& store = **opened;

        // The first read after opening pays for faulting in the table and the huge pages.
        auto warm_up = store.indicator_history(std::numeric_limits<std::int64_t>::min());
        if (!warm_up) state.SkipWithError(warm_up.message().c_str());
        warm_up = platform::Error{"released"};
        double json_bytes = 0;
        double peak_growth_kib = 0;
        double longest_wait_us = 0;
        for (auto _ : state) {
            // A second caller keeps asking for the lock; its longest wait is the lock hold.
            std::atomic<bool> reading{true};
            std::atomic<double> longest{0};
            std::thread prober([&] {
                while (reading.load()) {
                    const auto start = std::chrono::steady_clock::now();
                    (void)store.kv_get("probe");
                    const double waited =
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
                    if (waited > longest.load()) longest.store(waited);
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            });

            reset_peak_rss();
            const double rss_before = status_kib("VmRSS");
            auto json = store.indicator_history(std::numeric_limits<std::int64_t>::min());
            const double peak = status_kib("VmHWM");
            reading.store(false);
            prober.join();

            if (!json) {
                state.SkipWithError(json.message().c_str());
                break;
            }
            json_bytes = static_cast<double>(json->size());
            peak_growth_kib = std::max(peak_growth_kib, peak - rss_before);
            longest_wait_us = std::max(longest_wait_us, longest.load());
            benchmark::DoNotOptimize(json->view().data());
        }
        state.SetItemsProcessed(state.iterations() * (row_count + 1));
        state.counters["json_MB"] = json_bytes / 1e6;
        state.counters["peak_rss_growth_MB"] = peak_growth_kib * 1024 / 1e6;
        state.counters["peak_over_json"] = peak_growth_kib * 1024 / json_bytes;
        state.counters["lock_held_ms"] = longest_wait_us / 1000.0;
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IndicatorHistoryToJson)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
