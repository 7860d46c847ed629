// Mapping one exchange frame to engine events, against a bare simdjson walk of the same frame;
// and the cost per byte of a fills frame, small and large.
#include "bench/support/alloc_counter.hpp"
#include "core/ingestion/ws_mapping.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace brackwater;
using namespace brackwater::ingestion;

namespace {

std::string trades_frame(int count) {
    std::string frame = R"({"channel":"trades","data":[)";
    for (int i = 0; i < count; ++i) {
        if (i) frame += ',';
        frame += R"({"coin":"BTC","side":")" + std::string(i % 2 ? "A" : "B") + R"(","px":"97012.)" +
                 std::to_string(i) + R"(","sz":"0.0)" + std::to_string(i + 1) +
                 R"(","hash":"0x3f9e8c5a7d0b2e4f6a1c9e8d7b5a3c2e1f0d9b8a7c6e5f4d3c2b1a0f9e8d7c6b","time":1700000000)" +
                 std::to_string(100 + i) + R"(,"tid":)" + std::to_string(900000000000000 + i) +
                 R"(,"users":["0x31ca8395cf837de08b24da3f660e77761dfb974b","0x8c2a8d9e0f1b2c3d4e5f60718293a4b5c6d7e8f9"]})";
    }
    return frame + "]}";
}

std::string book_frame(int levels) {
    std::string frame = R"({"channel":"l2Book","data":{"coin":"BTC","time":1700000000123,"levels":[)";
    for (int side = 0; side < 2; ++side) {
        frame += side ? ",[" : "[";
        for (int i = 0; i < levels; ++i) {
            if (i) frame += ',';
            frame += R"({"px":")" + std::to_string(side ? 97013 + i : 97012 - i) + R"(.5","sz":")" +
                     std::to_string(i + 1) + R"(.125","n":)" + std::to_string(i % 7 + 1) + "}";
        }
        frame += "]";
    }
    return frame + "]}}";
}

void map_frame(benchmark::State& bench, std::string frame) {
    WsMappingState state;
    state.coin = "BTC";
    std::vector<EngineEvent> out;
    out.reserve(64);
    frame.reserve(frame.size() + simdjson::SIMDJSON_PADDING);
    map_ws_message(frame, state, out);  // warm the parser's buffers
    bench::AllocationScope allocations;
    for (auto _ : bench) {
        out.clear();
        map_ws_message(frame, state, out);
        benchmark::DoNotOptimize(out.data());
    }
    bench.counters["allocs_per_msg"] =
        benchmark::Counter(static_cast<double>(allocations.count()), benchmark::Counter::kAvgIterations);
}

// The floor: simdjson visiting every value of the frame, converting nothing.
void bare_walk(benchmark::State& bench, std::string frame) {
    simdjson::ondemand::parser parser;
    frame.reserve(frame.size() + simdjson::SIMDJSON_PADDING);
    for (auto _ : bench) {
        auto doc = parser.iterate(frame.data(), frame.size(), frame.capacity());
        std::size_t count = 0;
        auto visit = [&](auto& self, simdjson::ondemand::value v) -> void {
            switch (v.type()) {
                case simdjson::ondemand::json_type::array:
                    for (auto e : v.get_array()) self(self, e.value());
                    break;
                case simdjson::ondemand::json_type::object:
                    for (auto f : v.get_object()) self(self, f.value());
                    break;
                default:
                    count += v.raw_json_token().size();
            }
        };
        for (auto field : doc.get_object()) visit(visit, field.value());
        benchmark::DoNotOptimize(count);
    }
}

// One account fill as the exchange writes it, about 300 bytes.
std::string fill_json(std::uint64_t tid) {
    return R"({"coin":"BTC","px":"97012.5","sz":"0.01","side":"B","time":1700000000123,"startPosition":"0.0",)"
           R"("dir":"Open Long","closedPnl":"0.0","hash":"0x3f9e8c5a7d0b2e4f6a1c9e8d7b5a3c2e1f0d9b8a7c6e5f4d3c2b1a0f9e8d7c6b",)"
           R"("oid":)" + std::to_string(tid % 100'000'000) + R"(,"crossed":true,"fee":"0.0123","tid":)" + std::to_string(tid) +
           R"(,"feeToken":"USDC"})";
}

std::string fills_frame(std::uint64_t first_tid, std::size_t count) {
    std::string frame = R"({"channel":"userFills","data":{"isSnapshot":false,"user":"0x31ca8395cf837de08b24da3f660e77761dfb974b","fills":[)";
    for (std::size_t i = 0; i < count; ++i) frame += (i ? "," : "") + fill_json(first_tid + i);
    return frame + "]}}";
}

// A frame of about `bytes` of distinct fills, each mapped as new, so that every one is looked up
// among those seen before it and stored (past the set's capacity, evicting the oldest); the set
// starts empty for each frame, as after a start. Reports the time per byte of frame.
void map_new_fills(benchmark::State& bench, std::size_t bytes) {
    const std::size_t count = std::max<std::size_t>(1, bytes / fill_json(900'000'000'000'000).size());
    std::string frame = fills_frame(900'000'000'000'000, count);
    frame.reserve(frame.size() + simdjson::SIMDJSON_PADDING);
    WsMappingState state;
    state.coin = "BTC";
    std::vector<EngineEvent> out;
    out.reserve(count);
    for (auto _ : bench) {
        out.clear();
        state.seen_fills = SeenFills{};
        map_ws_message(frame, state, out);
        benchmark::DoNotOptimize(out.data());
    }
    if (out.size() != count) bench.SkipWithError("a fill was not mapped");
    bench.counters["frame_bytes"] = static_cast<double>(frame.size());
    bench.counters["time_per_byte"] = benchmark::Counter(
        static_cast<double>(frame.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(map_frame, trades_1, trades_frame(1));
BENCHMARK_CAPTURE(bare_walk, trades_1, trades_frame(1));
BENCHMARK_CAPTURE(map_frame, trades_10, trades_frame(10));
BENCHMARK_CAPTURE(bare_walk, trades_10, trades_frame(10));
BENCHMARK_CAPTURE(map_frame, book_20_levels, book_frame(20));
BENCHMARK_CAPTURE(bare_walk, book_20_levels, book_frame(20));
BENCHMARK_CAPTURE(map_new_fills, fills_1KiB, 1024);
BENCHMARK_CAPTURE(map_new_fills, fills_1MiB, 1024 * 1024);
BENCHMARK_CAPTURE(map_new_fills, fills_4MiB, 4 * 1024 * 1024);  // the WebSocket's read limit

BENCHMARK_MAIN();
