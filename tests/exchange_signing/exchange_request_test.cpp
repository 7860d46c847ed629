/*
 * Signs order and cancel actions into request bodies, parses those bodies back and recovers the
 * signing address from them. The tests share a fixture with a fixed key and one fixed order, so
 * bodies can be compared as whole strings. A request counts as genuine when the recovered address
 * equals the signer's, and several tests rely on recovery giving a different address, not an
 * error, when something was altered. The last tests cover which spellings of a body the parser
 * takes and which it refuses.
 */
#include "platform/exchange/exchange_request.hpp"

#include <gtest/gtest.h>

#include "platform/exchange/signer.hpp"

namespace platform::exchange {
namespace {

class ExchangeRequestTest : public ::testing::Test {
protected:
    Signer signer{crypto::PrivateKey::parse_hex("0123456789012345678901234567890123456789012345678901234567890123").value()};
    // The 1 sits in the last byte of this id, so it has to be parsed from text: from_order_id(1)
    // would put it in the first byte and give a different hash.
    OrderAction sdk_order{{{1, true, "100", "100", false, TimeInForce::Gtc,
                            ClientOrderId::parse("0x00000000000000000000000000000001").value()}}};
};

TEST_F(ExchangeRequestTest, BodyOfTheSdkVectorOrder) {
    auto body = signer.signed_body(sdk_order, 0, Network::Mainnet);
    ASSERT_TRUE(body.ok());
    // The comparison covers key order, spacing and padding as well as the signature. The r value
    // is written with its leading zero, 0x041ae1, to fill all 64 digits.
    EXPECT_EQ(body.value(),
              R"({"action":{"type":"order","orders":[{"a":1,"b":true,"p":"100","s":"100","r":false,)"
              R"("t":{"limit":{"tif":"Gtc"}},"c":"0x00000000000000000000000000000001"}],"grouping":"na"},)"
              R"("nonce":0,"signature":{"r":"0x041ae18e8239a56cacbc5dad94d45d0b747e5da11ad564077fcac71277a946e3",)"
              R"("s":"0x3c61f667e747404fe7eea8f90ab0e76cc12ce60270438b2058324681a00116da","v":27}})");
}

TEST_F(ExchangeRequestTest, SignerIsRecoveredFromTheBodyOnTheNetworkItWasSignedFor) {
    const CancelByCloidAction cancel{{{7, ClientOrderId::from_order_id(42)}}};
    for (const Network network : {Network::Mainnet, Network::Testnet}) {
        // The body has no field for the network, so the reader must supply it. Recovering with the
        // other network works on a different digest and therefore yields some other address.
        const Network other = network == Network::Mainnet ? Network::Testnet : Network::Mainnet;
        const std::string bodies[] = {signer.signed_body(sdk_order, 1700000000123, network).value(),
                                      signer.signed_body(cancel, 1700000000124, network).value()};
        for (const auto& body : bodies) {
            auto parsed = parse_request_body(body);
            ASSERT_TRUE(parsed.ok()) << parsed.message();
            EXPECT_EQ(recover_request_signer(parsed.value(), network).value(), signer.address());
            EXPECT_NE(recover_request_signer(parsed.value(), other).value(), signer.address());
        }
    }
}

TEST_F(ExchangeRequestTest, AnyChangeToActionOrNonceChangesTheSigner) {
    // The copies below keep the signature made for price 100 and nonce 5, so each change leaves it
    // attached to content it was not made for.
    const auto request = parse_request_body(signer.signed_body(sdk_order, 5, Network::Mainnet).value()).value();
    auto other_price = request;
    other_price.action["orders"][0]["p"] = "101";
    auto other_nonce = request;
    other_nonce.nonce = 6;
    auto reordered = request;  // same fields, keys in another order: another hash
    // ordered_json keeps insertion order, so grouping now comes before orders. The hash runs over
    // the encoded bytes, which follow that order, so equal fields alone are not enough.
    reordered.action = nlohmann::ordered_json{{"type", "order"}, {"grouping", "na"}, {"orders", request.action["orders"]}};
    for (const auto& tampered : {other_price, other_nonce, reordered}) {
        auto recovered = recover_request_signer(tampered, Network::Mainnet);
        // Recovery itself still succeeds on altered content; only comparing the address with the
        // expected one reveals the change.
        ASSERT_TRUE(recovered.ok());
        EXPECT_NE(recovered.value(), signer.address());
    }
}

// The generic body (from JSON, as tests and the fake build it) and the order path's direct
// text must be the same bytes.
TEST_F(ExchangeRequestTest, GenericBodyMatchesTheSignersDirectText) {
    const CancelByCloidAction cancel{{{7, ClientOrderId::from_order_id(42)}}};
    const auto signature = signer.sign_action(cancel, 99, Network::Testnet).value();
    // The action is signed twice here, once by sign_action and once inside signed_body, so the
    // match also needs signing to be deterministic for the same key, action, nonce and network.
    EXPECT_EQ(request_body(ExchangeRequest{to_json(cancel), 99, signature}),
              signer.signed_body(cancel, 99, Network::Testnet).value());
}

TEST_F(ExchangeRequestTest, ReadsSignaturesWrittenWithoutLeadingZerosAndANullVault) {
    // Here r has 63 digits, 0x41ae1, where the signer writes 0x041ae1. Both are the same number,
    // so the parser has to pad on the left, not on the right. A null vaultAddress counts as
    // absent.
    const std::string body =
        R"({"action":{"type":"order","orders":[{"a":1,"b":true,"p":"100","s":"100","r":false,)"
        R"("t":{"limit":{"tif":"Gtc"}},"c":"0x00000000000000000000000000000001"}],"grouping":"na"},)"
        R"("nonce":0,"signature":{"r":"0x41ae18e8239a56cacbc5dad94d45d0b747e5da11ad564077fcac71277a946e3",)"
        R"("s":"0x3c61f667e747404fe7eea8f90ab0e76cc12ce60270438b2058324681a00116da","v":27},"vaultAddress":null})";
    auto parsed = parse_request_body(body);
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    EXPECT_EQ(recover_request_signer(parsed.value(), Network::Mainnet).value(), signer.address());
}

TEST_F(ExchangeRequestTest, RejectsMalformedBodies) {
    const std::string action = R"("action":{"type":"order","orders":[],"grouping":"na"})";
    const std::string signature = R"("signature":{"r":"0x01","s":"0x02","v":27})";
    // Each entry breaks one rule: the root must be an object, action, nonce and signature must be
    // present, and the nonce must be a non-negative number, not text. A vaultAddress with a value
    // and an expiresAfter field are refused, not ignored. In the signature, r needs the 0x prefix,
    // valid hex digits and at most 64 of them, and v must be a number in range, so 29 and the text
    // 27 both fail.
    const std::string bodies[] = {
        "not json",
        "[]",
        "{" + signature + R"(,"nonce":1})",
        "{" + action + "," + signature + R"(,"nonce":"1"})",
        "{" + action + "," + signature + R"(,"nonce":-1})",
        "{" + action + R"(,"nonce":1})",
        "{" + action + "," + signature + R"(,"nonce":1,"vaultAddress":"0x0000000000000000000000000000000000000001"})",
        "{" + action + "," + signature + R"(,"nonce":1,"expiresAfter":5})",
        "{" + action + R"(,"nonce":1,"signature":{"r":"0xzz","s":"0x02","v":27}})",
        "{" + action + R"(,"nonce":1,"signature":{"r":"01","s":"0x02","v":27}})",
        "{" + action + R"(,"nonce":1,"signature":{"r":"0x)" + std::string(65, '1') + R"(","s":"0x02","v":27}})",
        "{" + action + R"(,"nonce":1,"signature":{"r":"0x01","s":"0x02","v":29}})",
        "{" + action + R"(,"nonce":1,"signature":{"r":"0x01","s":"0x02","v":"27"}})",
    };
    for (const auto& body : bodies) EXPECT_FALSE(parse_request_body(body).ok()) << body;
}

}  // namespace
}  // namespace platform::exchange
