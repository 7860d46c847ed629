// The store alone writing a simulated week of telemetry: one indicators, signal and heartbeat
// row for each second, as the telemetry writer stores them, on a store file opened as the
// application opens it. The week is written an hour per statement, so it takes seconds, not a
// week (a minute per statement takes minutes); the tables grow as they would. Reports the
// resident memory after the first day and after the week, and the peak, each as growth over
// the resident size before the open; the second run leaves DuckDB's defaults in place, for
// comparison.

#include "app/db/database.hpp"
#include "bench/db/store_files.hpp"
#include "platform/duckdb/duckdb.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t start_us = 1'700'000'000'000'000;
constexpr std::int64_t batch_s = 3600;  // simulated seconds per statement
constexpr int days = 7;

// Each copies its table's seed row (kept aside, so the growing table is never read) once for
// each second of the hour from ?; the values
// that change every second change here too, so the columns compress as stored ones do.
constexpr std::array<const char*, 3> hour_of_rows{
    "INSERT INTO indicators SELECT seed.* REPLACE (? + r.i * 1000000 AS timestamp, 60000 + sin(r.i) AS price, "
    "r.i % 100 AS rsi14_1m, sin(r.i) AS cdm_momentum, (r.i % 997) / 997.0 AS vpin_rolling, cos(r.i) AS flow_imb_1m) "
    "FROM seed_indicators seed, range(3600) r(i)",
    "INSERT INTO signal SELECT seed.* REPLACE (? + r.i * 1000000 AS timestamp, sin(r.i) AS sig_strength, "
    "cos(r.i) AS sig_velocity) FROM seed_signal seed, range(3600) r(i)",
    "INSERT INTO heartbeat SELECT seed.* REPLACE (? + r.i * 1000000 AS timestamp, 60000 + sin(r.i) AS price, "
    "1000 + r.i / 3600.0 AS equity) FROM seed_heartbeat seed, range(3600) r(i)",
};

void check(const platform::Result<void>& done) {
    if (!done) throw std::runtime_error(done.message());
}

void seed(const std::string& path) {
    auto store = tarnwell::db::Database::open(path);
    if (!store) throw std::runtime_error(store.message());
    const brackwater::EngineSnapshot snapshot;
    check((*store)->insert_indicators(snapshot, "SEED"));
    check((*store)->insert_signal(snapshot, "SEED"));
    check((*store)->insert_heartbeat(snapshot, "SEED"));
}

void BM_StoreWritesAWeek(benchmark::State& state) {
    const bool bounded = state.range(0) == 1;
    for (auto _ : state) {
        const std::filesystem::path dir = store_bench::scratch_dir();
        const std::string path = (dir / "tarnwell.db").string();
        seed(path);
        const double rss_before = store_bench::rss_mb();
        store_bench::reset_peak_rss();
        double rss_day_one = 0;
        {
            auto database = platform::duckdb::Database::open(
                path, platform::duckdb::AccessMode::read_write,
                bounded ? tarnwell::db::Database::resources(path) : platform::duckdb::Resources{});
            if (!database) throw std::runtime_error(database.message());
            auto connection = platform::duckdb::Connection::connect(*database);
            if (!connection) throw std::runtime_error(connection.message());
            std::vector<platform::duckdb::Statement> prepared;
            for (const char* table : {"indicators", "signal", "heartbeat"}) {
                check(connection->execute(std::string("CREATE TEMP TABLE seed_") + table + " AS SELECT * FROM " + table));
                check(connection->execute(std::string("DELETE FROM ") + table));
            }
            for (const char* sql : hour_of_rows) {
                auto statement = connection->prepare(sql);
                if (!statement) throw std::runtime_error(statement.message());
                prepared.push_back(std::move(*statement));
            }
            constexpr std::int64_t batches_a_day = 86'400 / batch_s;
            for (std::int64_t batch = 0; batch < days * batches_a_day; ++batch) {
                for (auto& statement : prepared) {
                    check(statement.bind_int64(1, start_us + batch * batch_s * 1'000'000));
                    check(statement.execute());
                }
                if (batch == batches_a_day - 1) rss_day_one = store_bench::rss_mb();
            }
            state.counters["rss_growth_day1_MB"] = rss_day_one - rss_before;
            state.counters["rss_growth_week_MB"] = store_bench::rss_mb() - rss_before;
            state.counters["peak_rss_growth_MB"] = store_bench::peak_rss_mb() - rss_before;
        }
        state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
        std::filesystem::remove_all(dir);
    }
}
BENCHMARK(BM_StoreWritesAWeek)
    ->ArgName("store_limit")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
