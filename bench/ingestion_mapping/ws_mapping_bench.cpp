// Mapping one exchange frame to engine events, against a bare simdjson walk of the same frame.
#include "bench/support/alloc_counter.hpp"
#include "core/ingestion/ws_mapping.hpp"

#include <benchmark/benchmark.h>

#include <string>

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

}  // namespace

BENCHMARK_CAPTURE(map_frame, trades_1, trades_frame(1));
BENCHMARK_CAPTURE(bare_walk, trades_1, trades_frame(1));
BENCHMARK_CAPTURE(map_frame, trades_10, trades_frame(10));
BENCHMARK_CAPTURE(bare_walk, trades_10, trades_frame(10));
BENCHMARK_CAPTURE(map_frame, book_20_levels, book_frame(20));
BENCHMARK_CAPTURE(bare_walk, book_20_levels, book_frame(20));

BENCHMARK_MAIN();
