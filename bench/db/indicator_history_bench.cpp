// A chart load after months of running: the "1d" chart's 90-day window of one market, in a
// store holding 90 days of one-a-second indicator rows for two markets (15.5 million rows,
// their rows interleaved second by second). Reports the answer's rows and size, the peak
// resident memory during the load (growth over the resident size before it) and how long the
// store lock was held (the longest wait of a second thread asking for the lock meanwhile).

#include "app/db/database.hpp"
#include "bench/db/store_files.hpp"
#include "platform/duckdb/duckdb.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

constexpr std::int64_t start_us = 1'700'000'000'000'000;
constexpr std::int64_t seconds = 90 * 86'400;
constexpr std::int64_t window_hours = 2160;

// Copies one seeded row for each second and market, with values varying row by row in the
// columns the chart reads, so the columns compress as stored telemetry does, not as constants.
constexpr const char* fill_indicators =
    "INSERT INTO indicators SELECT seed.* REPLACE ("
    "? + r.i * 1000000 AS timestamp, m.coin AS coin, r.i % 100 AS rsi14_1m, sin(r.i) AS cdm_momentum, "
    "(r.i % 997) / 997.0 AS vpin_rolling, cos(r.i) AS flow_imb_1m, sin(r.i / 60.0) AS obi_weighted_imbalance) "
    "FROM (SELECT * FROM indicators WHERE coin = 'SEED') seed, range(?) r(i), (VALUES ('ETH'), ('BTC')) m(coin)";

std::string seeded_store(const std::filesystem::path& dir) {
    const std::string path = (dir / "tarnwell.db").string();
    {
        auto store = tarnwell::db::Database::open(path);
        if (!store) throw std::runtime_error(store.message());
        if (auto done = (*store)->insert_indicators(brackwater::EngineSnapshot{}, "SEED"); !done) {
            throw std::runtime_error(done.message());
        }
    }
    auto database = platform::duckdb::Database::open(path, platform::duckdb::AccessMode::read_write,
                                                     tarnwell::db::Database::resources(path));
    if (!database) throw std::runtime_error(database.message());
    auto connection = platform::duckdb::Connection::connect(*database);
    if (!connection) throw std::runtime_error(connection.message());
    auto fill = connection->prepare(fill_indicators);
    if (!fill) throw std::runtime_error(fill.message());
    if (auto bound = fill->bind_int64(1, start_us); !bound) throw std::runtime_error(bound.message());
    if (auto bound = fill->bind_int64(2, seconds); !bound) throw std::runtime_error(bound.message());
    if (auto done = fill->execute(); !done) throw std::runtime_error(done.message());
    if (auto done = connection->execute("DELETE FROM indicators WHERE coin = 'SEED'"); !done) {
        throw std::runtime_error(done.message());
    }
    return path;
}

void BM_ChartLoad90DaysTwoMarkets(benchmark::State& state) {
    const std::filesystem::path dir = store_bench::scratch_dir();
    {
        const std::string path = seeded_store(dir);
        const double rss_before_open = store_bench::rss_mb();
        auto opened = tarnwell::db::Database::open(path);
        if (!opened) throw std::runtime_error(opened.message());
        tarnwell::db::Database& store = **opened;
        const std::int64_t now_us = start_us + seconds * 1'000'000;
        const std::int64_t since = now_us - window_hours * 3'600'000'000;

        double rows = 0;
        double json_bytes = 0;
        double peak_growth_mb = 0;
        double longest_wait_us = 0;
        for (auto _ : state) {
            // A second caller keeps asking for the lock; its longest wait is the lock hold.
            std::atomic<bool> reading{true};
            std::atomic<double> longest{0};
            std::thread prober([&] {
                while (reading.load()) {
                    const auto begin = std::chrono::steady_clock::now();
                    (void)store.kv_get("probe");
                    const double waited =
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
                    if (waited > longest.load()) longest.store(waited);
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            });

            store_bench::reset_peak_rss();
            const double rss_before = store_bench::rss_mb();
            auto json = store.indicator_history(since, "ETH");
            const double peak = store_bench::peak_rss_mb();
            reading.store(false);
            prober.join();

            if (!json) {
                state.SkipWithError(json.message().c_str());
                break;
            }
            json_bytes = static_cast<double>(json->size());
            rows = 0;
            for (char c : json->view()) rows += c == '{' ? 1 : 0;
            peak_growth_mb = std::max(peak_growth_mb, peak - rss_before);
            longest_wait_us = std::max(longest_wait_us, longest.load());
            benchmark::DoNotOptimize(json->view().data());
        }
        state.counters["stored_rows"] = static_cast<double>(2 * seconds);
        state.counters["rows"] = rows;
        state.counters["json_KB"] = json_bytes / 1e3;
        state.counters["peak_rss_growth_MB"] = peak_growth_mb;
        state.counters["rss_MB"] = store_bench::rss_mb();
        state.counters["store_rss_MB"] = store_bench::rss_mb() - rss_before_open;
        state.counters["lock_held_ms"] = longest_wait_us / 1000.0;
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ChartLoad90DaysTwoMarkets)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
