// Writes one-second telemetry rows into the store file named by its argument, as the
// application's writer does, time-compressed, until the WAL has been folded into the file once
// and has grown back to within two seconds' rows of the largest size it reached; then ends
// as a kill does, without closing the store. Prints "largest=<bytes> left=<bytes>
// second=<bytes> folded=<0|1>": the largest WAL seen, the WAL left, the most one second's
// rows added to it, and whether it was folded at all within the limit of seconds.

#include "app/db/database.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

std::uintmax_t wal_bytes(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path + ".wal", error);
    return error ? 0 : size;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string path = argv[1];
    auto store = tarnwell::db::Database::open(path);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.message().c_str());
        return 1;
    }
    constexpr int seconds_limit = 2000;
    brackwater::EngineSnapshot snapshot;
    snapshot.timestamp = 1'700'000'000'000'000;
    std::uintmax_t last = wal_bytes(path);
    std::uintmax_t largest = last;
    std::uintmax_t second = 0;
    bool folded = false;
    for (int i = 0; i < seconds_limit; ++i) {
        snapshot.timestamp += 1'000'000;
        snapshot.price = 60'000.0 + i % 97;
        if (!(*store)->insert_indicators(snapshot, "BTC") || !(*store)->insert_signal(snapshot, "BTC") ||
            !(*store)->insert_heartbeat(snapshot, "BTC")) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        const std::uintmax_t now = wal_bytes(path);
        if (now < last) folded = true;
        else second = std::max(second, now - last);
        largest = std::max(largest, now);
        last = now;
        if (folded && now + 2 * second >= largest) break;
    }
    std::printf("largest=%ju left=%ju second=%ju folded=%d\n", largest, last, second, folded ? 1 : 0);
    std::fflush(stdout);
    std::_Exit(0);
}
