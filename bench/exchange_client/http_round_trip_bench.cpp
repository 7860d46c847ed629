// One HTTPS POST round trip to a loopback server over a kept-alive TLS connection, as the
// order path makes it (client and fake server run on two threads of this process).

#include "platform/net/http_client.hpp"

#include "bench/support/alloc_counter.hpp"
#include "tests/support/fake_server.hpp"
#include "tests/support/io_thread.hpp"

#include <benchmark/benchmark.h>

namespace {

using test_support::HttpReply;
using test_support::RecordedRequest;

// Starts a TLS server that gives every request the same filled-order reply, sends one untimed
// request, then times a coroutine that awaits each reply before posting again, so one request is
// in flight at a time.
void BM_HttpsRoundTripKeepAlive(benchmark::State& state) {
    test_support::FakeServer server(test_support::Transport::Tls, [](const RecordedRequest&) {
        return HttpReply{200, R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"filled":{"totalSz":"0.01","avgPx":"97000.5","oid":1}}]}}})"};
    });
    test_support::IoThread io;
    auto http = platform::net::HttpClient::create(io.executor(), {server.trust()}).value();
    const std::string url = server.base_url() + "/exchange";
    const std::string body(300, 'x');
    // This first request pays for the connection and TLS handshake, keeping them out of the timed
    // loop.
    if (!io.run(http->post_json(url, body)).ok()) {
        state.SkipWithError("warm-up request failed");
        return;
    }

    std::uint64_t allocations = 0;
    // The whole loop is one coroutine, so the handover to the I/O thread happens once, not per
    // trip. Its reference captures hold because run() waits for the result.
    auto loop = [&]() -> boost::asio::awaitable<bool> {
        bench::AllocationScope scope;
        for (auto _ : state) {
            auto reply = co_await http->post_json(url, body);
            // Returning here skips the assignment below, so allocations stays 0 after a failure.
            if (!reply.ok()) co_return false;
            benchmark::DoNotOptimize(reply->body.data());
        }
        allocations = scope.count();
        co_return true;
    };
    if (!io.run(loop())) state.SkipWithError("request failed");
    state.counters["allocs_per_trip"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    // Reads 1 when every trip reused the warm-up's connection.
    state.counters["connections"] = static_cast<double>(server.connections_accepted());
}
// Wall time is needed because this thread mostly waits while the I/O thread works.
BENCHMARK(BM_HttpsRoundTripKeepAlive)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
