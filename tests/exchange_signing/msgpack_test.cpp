/*
 * Checks the MessagePack bytes that actions are hashed from, and the JSON text that is sent for
 * them. Single values go through the writer first, then whole actions are encoded straight from
 * their structs and again by way of their JSON form. The two routes must agree byte for byte,
 * because a receiver has only the JSON and must arrive at the same hash. Results are compared as
 * hex strings.
 */
#include "platform/exchange/msgpack_writer.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "platform/crypto/hex.hpp"
#include "platform/exchange/actions.hpp"
#include "platform/exchange/json_msgpack.hpp"

namespace platform::exchange {
namespace {

// Runs one write callback against a fresh buffer and returns the buffer as hex without a prefix.
// The bytes are read while the writer is still alive, so the writer must put everything into the
// vector at once and hold nothing back.
std::string encoded(const std::function<void(MsgpackWriter&)>& write) {
    std::vector<std::uint8_t> bytes;
    MsgpackWriter writer(bytes);
    write(writer);
    return crypto::to_hex(bytes);
}

// Hex of the header (and, for scalars, the value) the reference encoder picks at each
// size boundary of the MessagePack format.
TEST(MsgpackWriter, PicksTheSmallestFormAtEveryBoundary) {
    struct Case {
        std::function<void(MsgpackWriter&)> write;
        std::string hex_prefix;
    };
    // The smallest form matters because a longer encoding of the same value would change the hash.
    // 127 fits in one byte, while 128 needs the marker cc and then 80. Non-negative signed values
    // use the unsigned forms, so 200 gives cc c8. Negative values fit in one byte down to -32, and
    // -33 becomes d0 df. A string of 31 characters has its length in the marker, a0 + 31 = bf, and
    // at 32 it moves to a separate byte, d9 20.
    const Case cases[] = {
        {[](auto& w) { w.unsigned_int(0); }, "00"},
        {[](auto& w) { w.unsigned_int(127); }, "7f"},
        {[](auto& w) { w.unsigned_int(128); }, "cc80"},
        {[](auto& w) { w.unsigned_int(255); }, "ccff"},
        {[](auto& w) { w.unsigned_int(256); }, "cd0100"},
        {[](auto& w) { w.unsigned_int(65535); }, "cdffff"},
        {[](auto& w) { w.unsigned_int(65536); }, "ce00010000"},
        {[](auto& w) { w.unsigned_int(4294967295u); }, "ceffffffff"},
        {[](auto& w) { w.unsigned_int(4294967296u); }, "cf0000000100000000"},
        {[](auto& w) { w.unsigned_int(1677777606040u); }, "cf00000186a3569598"},
        {[](auto& w) { w.signed_int(5); }, "05"},
        {[](auto& w) { w.signed_int(200); }, "ccc8"},
        {[](auto& w) { w.signed_int(-1); }, "ff"},
        {[](auto& w) { w.signed_int(-32); }, "e0"},
        {[](auto& w) { w.signed_int(-33); }, "d0df"},
        {[](auto& w) { w.signed_int(-128); }, "d080"},
        {[](auto& w) { w.signed_int(-129); }, "d1ff7f"},
        {[](auto& w) { w.signed_int(-32769); }, "d2ffff7fff"},
        {[](auto& w) { w.signed_int(-2147483649LL); }, "d3ffffffff7fffffff"},
        {[](auto& w) { w.boolean(true); }, "c3"},
        {[](auto& w) { w.boolean(false); }, "c2"},
        {[](auto& w) { w.nil(); }, "c0"},
        {[](auto& w) { w.float64(1.5); }, "cb3ff8000000000000"},
        {[](auto& w) { w.string("na"); }, "a26e61"},
        {[](auto& w) { w.string(std::string(31, 'x')); }, "bf78"},
        {[](auto& w) { w.string(std::string(32, 'x')); }, "d92078"},
        {[](auto& w) { w.string(std::string(255, 'x')); }, "d9ff78"},
        {[](auto& w) { w.string(std::string(256, 'x')); }, "da010078"},
        {[](auto& w) { w.array_header(15); }, "9f"},
        {[](auto& w) { w.array_header(16); }, "dc0010"},
        {[](auto& w) { w.array_header(65536); }, "dd00010000"},
        {[](auto& w) { w.map_header(15); }, "8f"},
        {[](auto& w) { w.map_header(16); }, "de0010"},
        {[](auto& w) { w.map_header(65536); }, "df00010000"},
    };
    for (const auto& c : cases) {
        const std::string hex = encoded(c.write);
        // Only the leading bytes are compared, which keeps the long string cases short: for 256
        // characters the marker, the two length bytes and the first x are enough.
        EXPECT_EQ(hex.substr(0, c.hex_prefix.size()), c.hex_prefix);
    }
}

TEST(ActionEncoding, CancelByCloidBytesInKeyOrder) {
    const CancelByCloidAction action{{{4, ClientOrderId::from_order_id(1)}}};
    // {"type":"cancelByCloid","cancels":[{"asset":4,"cloid":"0x0100…00"}]}
    const std::string expected = "82" "a474797065" "ad63616e63656c4279436c6f6964" "a763616e63656c73" "91"
                                 "82" "a56173736574" "04" "a5636c6f6964" "d922" +
                                 crypto::to_hex(std::span(
                                     reinterpret_cast<const std::uint8_t*>("0x01000000000000000000000000000000"), 34));
    EXPECT_EQ(encoded([&](auto& w) { encode_msgpack(action, w); }), expected);
}

// The fake exchange re-encodes the JSON it receives: both paths must give the same bytes.
TEST(ActionEncoding, JsonFormEncodesToTheSameBytesAsTheStructs) {
    // The first order has no client order id and the second has one, so their maps hold six and
    // seven entries and the header count must follow the optional field. Assets 100003 and 70000
    // are above 65535 and need the four-byte integer form, which both routes must choose alike.
    const OrderAction orders{{
        {4, true, "1670.1", "0.0147", false, TimeInForce::Ioc, std::nullopt},
        {100003, false, "0.00012", "123456", true, TimeInForce::Gtc, ClientOrderId::from_order_id(258)},
    }};
    const CancelByCloidAction cancels{{{0, ClientOrderId::from_order_id(5)}, {70000, ClientOrderId::from_order_id(6)}}};

    const auto via_json = [](const nlohmann::ordered_json& json) { return crypto::to_hex(msgpack_of(json).value()); };
    EXPECT_EQ(via_json(to_json(orders)), encoded([&](auto& w) { encode_msgpack(orders, w); }));
    EXPECT_EQ(via_json(to_json(cancels)), encoded([&](auto& w) { encode_msgpack(cancels, w); }));
}

// Collects the text that append_json adds to an empty string, so it can be compared with the dump
// of the JSON form.
template <typename Action>
std::string direct_json(const Action& action) {
    std::string text;
    append_json(text, action);
    return text;
}

TEST(ActionEncoding, JsonTextHasTheExchangeKeyOrderOnBothPaths) {
    const OrderAction action{{{4, false, "99", "0.5", true, TimeInForce::Ioc, ClientOrderId::from_order_id(1)},
                              {100003, true, "0.001", "12", false, TimeInForce::Gtc, std::nullopt}}};
    // The second order has no client order id, and its c key is left out entirely instead of being
    // written as null.
    const std::string order_text =
        R"({"type":"order","orders":[{"a":4,"b":false,"p":"99","s":"0.5","r":true,)"
        R"("t":{"limit":{"tif":"Ioc"}},"c":"0x01000000000000000000000000000000"},)"
        R"({"a":100003,"b":true,"p":"0.001","s":"12","r":false,"t":{"limit":{"tif":"Gtc"}}}],"grouping":"na"})";
    // dump() without arguments writes no spaces or line breaks, which is what makes it comparable
    // with the direct text.
    EXPECT_EQ(to_json(action).dump(), order_text);
    EXPECT_EQ(direct_json(action), order_text);

    const CancelByCloidAction cancel{{{4, ClientOrderId::from_order_id(1)}, {5, ClientOrderId::from_order_id(2)}}};
    const std::string cancel_text =
        R"({"type":"cancelByCloid","cancels":[{"asset":4,"cloid":"0x01000000000000000000000000000000"},)"
        R"({"asset":5,"cloid":"0x02000000000000000000000000000000"}]})";
    EXPECT_EQ(to_json(cancel).dump(), cancel_text);
    EXPECT_EQ(direct_json(cancel), cancel_text);
}

TEST(JsonMsgpack, EncodesEveryJsonKindLikeTheReferenceEncoder) {
    // The key z comes before a on purpose: ordered_json keeps that order, whereas a sorting map
    // would swap them and change the bytes. 300 is 0x012c and so becomes cd 01 2c.
    const auto json = nlohmann::ordered_json::parse(R"({"z":null,"a":[-1,300,1.5,true,"x"]})");
    EXPECT_EQ(crypto::to_hex(msgpack_of(json).value()),
              "82" "a17a" "c0" "a161" "95" "ff" "cd012c" "cb3ff8000000000000" "c3" "a178");
    // A binary value cannot come from JSON text, and it is reported as a failed result.
    EXPECT_FALSE(msgpack_of(nlohmann::ordered_json::binary({1, 2})).ok());
}

}  // namespace
}  // namespace platform::exchange
