// The store written as the application writes it, over a simulated week: each second the
// telemetry writer's three single-row inserts (indicators, signal, heartbeat, each committed by
// itself, one prepared plan per text), through the store opened as the application opens it.
// Time-compressed: the seconds follow one another without waiting, and the file lives in
// /dev/shm when there is one, so that a week of commits takes minutes, not the disk's flushes.
// Reports the resident memory (VmRSS of /proc/self/status) after the first simulated day and after the
// week, the growth between them, the highest reading, the WAL folds (checkpoints) and the longest
// second; a reading every six simulated hours goes to standard error as it comes.
//
// Then the start after a kill: a child process writes the same way until the WAL is within two
// seconds' rows of the largest it reaches, and ends without closing the store; the open that
// replays that WAL is timed.

#include "app/db/database.hpp"
#include "bench/db/store_files.hpp"
#include "platform/duckdb/allocator.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::int64_t day_s = 86'400;
constexpr std::int64_t quarter_day_s = day_s / 4;

// A week unless STORE_BENCH_DAYS asks for fewer or more simulated days (at least 2).
int simulated_days() {
    const char* asked = std::getenv("STORE_BENCH_DAYS");
    const int days = asked != nullptr ? std::atoi(asked) : 7;
    return days >= 2 ? days : 7;
}

std::uintmax_t wal_bytes(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path + ".wal", error);
    return error ? 0 : size;
}

// One simulated second of the telemetry writer; the values move as an engine's do, so the
// columns compress as stored ones.
void write_second(tarnwell::db::Database& store, brackwater::EngineSnapshot& snapshot, std::int64_t second) {
    snapshot.timestamp = 1'700'000'000'000'000 + static_cast<std::uint64_t>(second) * 1'000'000;
    snapshot.price = 60'000.0 + 50.0 * std::sin(static_cast<double>(second) / 600.0);
    snapshot.equity = 1'000.0 + static_cast<double>(second % 86'400) / 1'000.0;
    snapshot.rsi14_1m = static_cast<double>(second % 100);
    snapshot.cdm.cdm_momentum = std::sin(static_cast<double>(second));
    snapshot.vpin.vpin_rolling = static_cast<double>(second % 997) / 997.0;
    snapshot.flow.flow_imb_1m = std::cos(static_cast<double>(second));
    snapshot.sig_strength = std::sin(static_cast<double>(second) / 7.0);
    snapshot.event_rate = static_cast<std::uint32_t>(second % 400);
    snapshot.direction = second / 3'600 % 2 == 0 ? brackwater::Direction::Flat : brackwater::Direction::Long;
    const bool written = store.insert_indicators(snapshot, "BTC").ok() && store.insert_signal(snapshot, "BTC").ok() &&
                         store.insert_heartbeat(snapshot, "BTC").ok();
    if (!written) throw std::runtime_error("telemetry write failed");
}

// The resident memory once the allocators have given back what is free. The application has them
// do so at each fold and once a minute, and jemalloc's own decay returns freed pages within
// seconds; the compressed week gives it no seconds, so its readings alone would mostly show the
// last fold's garbage.
double settled_rss_mb() {
    platform::duckdb::release_free_memory();
    return store_bench::rss_mb();
}

void BM_StoreWritesAWeekAsTheApplication(benchmark::State& state) {
    for (auto _ : state) {
        const std::filesystem::path dir = store_bench::scratch_dir_in_memory();
        const std::string path = (dir / "tarnwell.db").string();
        const double rss_before = settled_rss_mb();
        double rss_day_one = 0;
        double highest_reading = 0;
        const int days = simulated_days();
        state.counters["days"] = days;
        int folds = 0;
        double longest_second_ms = 0;
        {
            auto store = tarnwell::db::Database::open(path);
            if (!store) throw std::runtime_error(store.message());
            brackwater::EngineSnapshot snapshot;
            std::uintmax_t last_wal = wal_bytes(path);
            for (std::int64_t second = 0; second < days * day_s; ++second) {
                const auto started = std::chrono::steady_clock::now();
                write_second(**store, snapshot, second);
                const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
                longest_second_ms = std::max(longest_second_ms, took.count());
                const std::uintmax_t wal = wal_bytes(path);
                folds += wal < last_wal;
                last_wal = wal;
                if (second % quarter_day_s == quarter_day_s - 1) {
                    const double reading = store_bench::rss_mb();
                    highest_reading = std::max(highest_reading, reading);
                    const double settled = settled_rss_mb();
                    if (second == day_s - 1) rss_day_one = settled;
                    std::fprintf(stderr, "store week: hour %lld, RSS %.1f MB (%.1f MB before the allocators gave back)\n",
                                 static_cast<long long>((second + 1) / 3'600), settled, reading);
                }
            }
            const double rss_week = settled_rss_mb();
            state.counters["rss_growth_day1_MB"] = rss_day_one - rss_before;
            state.counters["rss_growth_week_MB"] = rss_week - rss_before;
            state.counters["growth_after_day1_MB"] = rss_week - rss_day_one;
            state.counters["highest_reading_MB"] = highest_reading;
            (void)(*store)->close();
        }
        state.counters["wal_folds"] = folds;
        state.counters["longest_second_ms"] = longest_second_ms;
        state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
        std::filesystem::remove_all(dir);
    }
}
BENCHMARK(BM_StoreWritesAWeekAsTheApplication)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Writes until the WAL is within two seconds' rows of the largest it reached after a fold,
// then ends without closing the store, as a kill would.
[[noreturn]] void write_until_the_largest_log(const std::string& path) {
    auto store = tarnwell::db::Database::open(path);
    if (!store) std::_Exit(1);
    brackwater::EngineSnapshot snapshot;
    std::uintmax_t last = wal_bytes(path);
    std::uintmax_t largest = last;
    std::uintmax_t second_bytes = 0;
    bool folded = false;
    for (std::int64_t second = 0; second < day_s; ++second) {
        write_second(**store, snapshot, second);
        const std::uintmax_t now = wal_bytes(path);
        if (now < last) folded = true;
        else second_bytes = std::max(second_bytes, now - last);
        largest = std::max(largest, now);
        last = now;
        if (folded && now + 2 * second_bytes >= largest) std::_Exit(0);
    }
    std::_Exit(1);
}

void BM_StartAfterAKillAtTheLargestLog(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::filesystem::path dir = store_bench::scratch_dir();
        const std::string path = (dir / "tarnwell.db").string();
        const pid_t child = ::fork();
        if (child == 0) write_until_the_largest_log(path);
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("the writer did not reach the largest log");
        }
        state.counters["wal_KB"] = static_cast<double>(wal_bytes(path)) / 1e3;
        state.ResumeTiming();
        const auto opening = std::chrono::steady_clock::now();
        auto store = tarnwell::db::Database::open(path);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - opening;
        if (!store) throw std::runtime_error(store.message());
        state.counters["open_ms"] = took.count();
        state.PauseTiming();
        (void)(*store)->close();
        store->reset();
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartAfterAKillAtTheLargestLog)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
