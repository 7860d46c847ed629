// Signing one order against the bare libsecp256k1 call it is built around: everything
// else (action, MessagePack, hashes) should cost little next to the elliptic-curve work.

#include <array>

#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "bench/support/alloc_counter.hpp"
#include "platform/crypto/keccak.hpp"
#include "platform/exchange/l1_action.hpp"
#include "platform/exchange/signer.hpp"

namespace {

using platform::crypto::PrivateKey;
using namespace platform::exchange;

constexpr std::string_view kKey = "0123456789012345678901234567890123456789012345678901234567890123";

void report_allocations(benchmark::State& state, const bench::AllocationScope& scope) {
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(scope.count()), benchmark::Counter::kAvgIterations);
}

LimitOrderRequest entry_order(std::uint64_t order_id) {
    return {4, true, 1670.1, 0.0147, false, TimeInForce::Ioc, ClientOrderId::from_order_id(order_id)};
}

void BM_BareSecp256k1SignRecoverable(benchmark::State& state) {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::array<unsigned char, 32> seed{};
    seed[0] = 7;
    if (secp256k1_context_randomize(ctx, seed.data()) != 1) state.SkipWithError("randomize failed");
    const auto key = PrivateKey::parse_hex(kKey).value();
    auto digest = platform::crypto::keccak256("order");
    secp256k1_ecdsa_recoverable_signature signature;
    bench::AllocationScope scope;
    for (auto _ : state) {
        ++digest[0];  // a new message each time, as in real use
        const int ok = secp256k1_ecdsa_sign_recoverable(ctx, &signature, digest.data(),
                                                        key.secret_bytes().data(), nullptr, nullptr);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(signature);
    }
    report_allocations(state, scope);
    secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_BareSecp256k1SignRecoverable);

// Build the action from doubles, MessagePack, action hash, EIP-712 digest, signature.
void BM_SignOrder(benchmark::State& state) {
    const Signer signer(PrivateKey::parse_hex(kKey).value());
    std::uint64_t nonce = 1'700'000'000'000;
    bench::AllocationScope scope;
    for (auto _ : state) {
        OrderAction action{{make_order(entry_order(nonce)).value()}};
        auto signature = signer.sign_action(action, ++nonce, Network::Mainnet);
        benchmark::DoNotOptimize(signature);
    }
    report_allocations(state, scope);
}
BENCHMARK(BM_SignOrder);

// Everything of BM_SignOrder except the elliptic-curve call: the overhead itself.
void BM_BuildAndHashOrder(benchmark::State& state) {
    std::uint64_t nonce = 1'700'000'000'000;
    bench::AllocationScope scope;
    for (auto _ : state) {
        OrderAction action{{make_order(entry_order(nonce)).value()}};
        auto digest = agent_digest(action_hash(action, ++nonce), Network::Mainnet);
        benchmark::DoNotOptimize(digest);
    }
    report_allocations(state, scope);
}
BENCHMARK(BM_BuildAndHashOrder);

// The same plus the JSON request body the client posts.
void BM_SignOrderWithRequestBody(benchmark::State& state) {
    const Signer signer(PrivateKey::parse_hex(kKey).value());
    std::uint64_t nonce = 1'700'000'000'000;
    bench::AllocationScope scope;
    for (auto _ : state) {
        OrderAction action{{make_order(entry_order(nonce)).value()}};
        auto body = signer.signed_body(action, ++nonce, Network::Mainnet);
        benchmark::DoNotOptimize(body);
    }
    report_allocations(state, scope);
}
BENCHMARK(BM_SignOrderWithRequestBody);

}  // namespace

BENCHMARK_MAIN();
