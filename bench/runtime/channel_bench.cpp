// Channel hand-off as the engine sees it: three feeding tasks and one consumer on a 1,024-slot
// bounded channel. Reports events per second and heap allocations per event in steady state
// (the first and last tenth of each run, with start-up and shut-down, are not counted).

#include "bench/support/alloc_counter.hpp"
#include "platform/runtime/channel.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace {

using boost::asio::awaitable;
using platform::runtime::BoundedChannel;
using platform::runtime::Receiver;
using platform::runtime::Sender;

// About the size of a market trade event.
struct Event {
    std::uint64_t ts_us;
    double price;
    double size;
    std::uint32_t producer;
    std::uint32_t sequence;
};

constexpr int producers = 3;
constexpr int per_producer = 100'000;
constexpr int total = producers * per_producer;
constexpr int unmeasured = total / 10;

awaitable<void> produce(Sender<Event> sender, std::uint32_t producer) {
    for (std::uint32_t i = 0; i < per_producer; ++i) {
        co_await sender.send(Event{i, 100.0 + i, 0.5, producer, i});
    }
}

struct Measured {
    std::uint64_t allocations = 0;
    std::uint64_t events = 0;
};

awaitable<void> consume(Receiver<Event> receiver, Measured& measured) {
    std::optional<bench::AllocationScope> scope;
    int received = 0;
    while (std::optional<Event> event = co_await receiver.recv()) {
        benchmark::DoNotOptimize(*event);
        ++received;
        if (received == unmeasured) {
            scope.emplace();
        } else if (received == total - unmeasured) {
            measured.allocations += scope->count();
            measured.events += total - 2 * unmeasured;
        }
    }
}

void BM_ChannelHandOff3to1(benchmark::State& state) {
    const auto threads = static_cast<int>(state.range(0));
    Measured measured;
    for (auto _ : state) {
        boost::asio::io_context io(threads);
        auto [tx, rx] = BoundedChannel<Event>(1024);
        for (std::uint32_t p = 0; p < producers; ++p) {
            boost::asio::co_spawn(io, produce(tx, p), boost::asio::detached);
        }
        boost::asio::co_spawn(io, consume(std::move(rx), measured), boost::asio::detached);
        { auto gone = std::move(tx); }
        std::vector<std::thread> workers;
        for (int t = 1; t < threads; ++t) {
            workers.emplace_back([&io] { io.run(); });
        }
        io.run();
        for (auto& worker : workers) {
            worker.join();
        }
    }
    state.SetItemsProcessed(state.iterations() * total);
    state.counters["allocs_per_event"] =
        benchmark::Counter(measured.events == 0 ? 0.0 : double(measured.allocations) / double(measured.events));
}

BENCHMARK(BM_ChannelHandOff3to1)->ArgName("threads")->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
