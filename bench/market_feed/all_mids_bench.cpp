// One all-mids message of 500 coins as the market feed handles it: parsed, published on the
// mid-price channel, and serialised as the "market-prices" payload for the page.

#include "app/market_feed/mid_price_parser.hpp"
#include "app/state/mid_prices.hpp"
#include "bench/support/alloc_counter.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string all_mids_message(int coins) {
    std::string text = R"({"channel":"allMids","data":{"mids":{)";
    for (int i = 0; i < coins; ++i) {
        if (i) text += ',';
        // Names and prices shaped like the exchange's: short tickers, "@index" spot names.
        text += i % 5 == 0 ? "\"@" : "\"COIN";
        text += std::to_string(i % 5 == 0 ? 100 + i : i);
        text += "\":\"";
        text += std::to_string(1000 + i * 37);
        text += '.';
        text += std::to_string(12345 + i);
        text += '"';
    }
    text += "}}}";
    return text;
}

void BM_AllMidsMessage(benchmark::State& state) {
    const std::string message = all_mids_message(500);
    tarnwell::market_feed::MidPriceParser parser;
    auto channel = platform::runtime::make_latest(tarnwell::MidPrices{});
    std::uint64_t allocations = 0;
    std::size_t payload_bytes = 0;
    for (auto _ : state) {
        bench::AllocationScope scope;
        auto prices = parser.parse(message);
        channel.publisher.publish(*prices);
        const std::string payload = tarnwell::to_json(*prices).dump();
        benchmark::DoNotOptimize(payload.data());
        payload_bytes = payload.size();
        allocations += scope.count();
    }
    state.counters["allocs_per_message"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["payload_bytes"] = static_cast<double>(payload_bytes);
}
BENCHMARK(BM_AllMidsMessage)->Unit(benchmark::kMicrosecond);

// The three steps on their own, to see where the time goes.
void BM_ParseOnly(benchmark::State& state) {
    const std::string message = all_mids_message(500);
    tarnwell::market_feed::MidPriceParser parser;
    for (auto _ : state) benchmark::DoNotOptimize(parser.parse(message));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMicrosecond);

void BM_SerialiseOnly(benchmark::State& state) {
    tarnwell::market_feed::MidPriceParser parser;
    const auto prices = *parser.parse(all_mids_message(500));
    for (auto _ : state) benchmark::DoNotOptimize(tarnwell::to_json(prices).dump());
}
BENCHMARK(BM_SerialiseOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
