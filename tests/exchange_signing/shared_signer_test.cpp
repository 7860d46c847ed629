/*
 * Has several threads sign cancel requests through one shared signer, then parses the results on
 * the main thread. Every nonce must be unique and every body must lead back to the signer's
 * address.
 */
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/exchange/exchange_request.hpp"
#include "platform/exchange/signer.hpp"

namespace platform::exchange {
namespace {

// The order path and the cancel path share one signer from different threads.
TEST(SharedSigner, ThreadsSignWithDistinctNoncesAndValidSignatures) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    // The key is random, so no fixed signature can be expected; validity is shown by recovering
    // the address.
    const Signer signer(crypto::PrivateKey::generate().value());
    std::vector<std::vector<std::string>> bodies(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // t * 25 + i gives each request its own id, from 0 to 99 across the four threads.
                const auto cloid = ClientOrderId::from_order_id(static_cast<std::uint64_t>(t * kPerThread + i));
                const CancelByCloidAction cancel{{{3, cloid}}};
                bodies[t].push_back(signer.signed_body(cancel, signer.next_nonce(), Network::Testnet).value());
            }
        });
    }
    for (auto& thread : threads) thread.join();

    std::set<std::uint64_t> nonces;
    for (const auto& mine : bodies) {
        for (const auto& body : mine) {
            const auto request = parse_request_body(body);
            ASSERT_TRUE(request.ok());
            // insert reports false in second when the nonce is already in the set.
            EXPECT_TRUE(nonces.insert(request->nonce).second) << "nonce " << request->nonce << " reused";
            EXPECT_EQ(recover_request_signer(request.value(), Network::Testnet).value(), signer.address());
        }
    }
}

}  // namespace
}  // namespace platform::exchange
