// The exchange's official SDK test vectors: these must reproduce bit for bit.

#include <gtest/gtest.h>

#include "platform/crypto/hex.hpp"
#include "platform/exchange/l1_action.hpp"
#include "platform/exchange/signer.hpp"

namespace platform::exchange {
namespace {

// r and s as numbers: left-pad to 64 digits, since the SDK prints them without leading zeros.
std::string padded(std::string_view hex) {
    // Drops the two characters of the 0x prefix without looking at them, so callers must pass
    // prefixed text.
    hex.remove_prefix(2);
    // The mainnet r below has 63 digits and gets one zero in front. The input may have at most 64
    // digits, because the subtraction is unsigned.
    return std::string(64 - hex.size(), '0') + std::string(hex);
}

// Fills in the two flags that the vectors have in common. Price and size are taken as finished
// text and are not rounded or reformatted.
Order order(std::uint32_t asset, std::string price, std::string size, TimeInForce tif,
            std::optional<ClientOrderId> cloid) {
    return Order{asset, true, std::move(price), std::move(size), false, tif, cloid};
}

TEST(SdkVectors, ConnectionIdOfIocOrderWithoutCloid) {
    const OrderAction action{{order(4, "1670.1", "0.0147", TimeInForce::Ioc, std::nullopt)}};
    // The hash covers the nonce as well as the action, and the price as text, so 1670.10 in place
    // of 1670.1 would give another result.
    EXPECT_EQ(crypto::to_prefixed_hex(action_hash(action, 1677777606040)),
              "0x0fcbeda5ae3c4950a548021552a4fea2226858c4453571bf3f24ba017eac2908");
}

TEST(SdkVectors, ConnectionIdFromWireDecimalsOfDoubles) {
    // Starts from doubles instead of text. Reaching the same hash as the test above proves that
    // make_order wrote exactly 1670.1 and 0.0147.
    auto built = make_order({4, true, 1670.1, 0.0147, false, TimeInForce::Ioc, std::nullopt});
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(crypto::to_prefixed_hex(action_hash(OrderAction{{built.value()}}, 1677777606040)),
              "0x0fcbeda5ae3c4950a548021552a4fea2226858c4453571bf3f24ba017eac2908");
}

TEST(SdkVectors, GtcOrderWithCloidSignatureOnBothNetworks) {
    struct Case {
        Network network;
        std::string r;
        std::string s;
        int v;
    };
    // Action, nonce and key are the same in both cases; only the network differs, and it changes
    // r, s and v alike.
    const Case cases[] = {
        {Network::Mainnet, "0x41ae18e8239a56cacbc5dad94d45d0b747e5da11ad564077fcac71277a946e3",
         "0x3c61f667e747404fe7eea8f90ab0e76cc12ce60270438b2058324681a00116da", 27},
        {Network::Testnet, "0xeba0664bed2676fc4e5a743bf89e5c7501aa6d870bdb9446e122c9466c5cd16d",
         "0x7f3e74825c9114bc59086f1eebea2928c190fdfbfde144827cb02b85bbe90988", 28},
    };
    // parse_hex takes the key with a 0x prefix here and without one in the request tests.
    const Signer signer(
        crypto::PrivateKey::parse_hex("0x0123456789012345678901234567890123456789012345678901234567890123").value());
    const auto cloid = ClientOrderId::parse("0x00000000000000000000000000000001").value();
    const OrderAction action{{order(1, "100", "100", TimeInForce::Gtc, cloid)}};
    for (const auto& c : cases) {
        auto signature = signer.sign_action(action, 0, c.network);
        ASSERT_TRUE(signature.ok());
        EXPECT_EQ(crypto::to_hex(signature->r), padded(c.r));
        EXPECT_EQ(crypto::to_hex(signature->s), padded(c.s));
        EXPECT_EQ(signature->v(), c.v);
    }
}

// Cross-checked with an independent EIP-712 implementation for the vector's connection id.
TEST(SdkVectors, AgentDigestInExchangeDomain) {
    // decode_hex takes digits without a prefix and fills the fixed-size array. The assertion stops
    // the test if that fails, since the digest of a partly filled id would say nothing.
    crypto::Hash256 connection_id{};
    ASSERT_TRUE(crypto::decode_hex("0fcbeda5ae3c4950a548021552a4fea2226858c4453571bf3f24ba017eac2908",
                                   connection_id));
    EXPECT_EQ(crypto::to_prefixed_hex(agent_digest(connection_id, Network::Mainnet)),
              "0xbe5eb0697b77c2acfeaa07a3d4913ae5d06489c63bfd143c5d3d66540a196c43");
    // The connection id itself does not depend on the network, so the digest is the step that
    // keeps a signature from being valid on both.
    EXPECT_NE(agent_digest(connection_id, Network::Mainnet), agent_digest(connection_id, Network::Testnet));
}

}  // namespace
}  // namespace platform::exchange
