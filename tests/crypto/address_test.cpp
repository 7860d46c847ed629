/*
 * Checks how an address is derived from a private key, read from text and written back as text.
 * The two written forms are plain lower case and EIP-55, where the case of the letters acts as a
 * checksum. Reading ignores case, so the tests can feed one spelling in and expect another out.
 */
#include "platform/crypto/address.hpp"

#include <gtest/gtest.h>

namespace platform::crypto {
namespace {

TEST(Address, DerivedFromKnownKeys) {
    struct Case {
        std::string key;
        std::string lower;
        std::string checksum;
    };
    // 63 zeros and one digit make the 64-digit keys 1 and 2.
    const Case cases[] = {
        {std::string(63, '0') + "1", "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf",
         "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf"},
        {std::string(63, '0') + "2", "0x2b5ad5c4795c026514f8317c7a215e218dccd6cf",
         "0x2B5AD5c4795c026514f8317c7a215E218DcCD6cF"},
        {"0123456789012345678901234567890123456789012345678901234567890123",
         "0x14791697260e4c9a71f18484c9f997b308e59325", "0x14791697260E4c9A71f18484C9f997B308e59325"},
    };
    for (const auto& c : cases) {
        auto key = PrivateKey::parse_hex(c.key);
        ASSERT_TRUE(key.ok());
        const Address address = address_of(key.value());
        EXPECT_EQ(lower_hex_text(address), c.lower);
        EXPECT_EQ(checksum_text(address), c.checksum);
    }
}

// The published EIP-55 examples: all upper, all lower and mixed case.
TEST(Address, ChecksumTextMatchesEip55Examples) {
    const std::string vectors[] = {
        "0x52908400098527886E0F7030069857D2E4169EE7", "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
        "0xde709f2102306220921060314715629080e2fb77", "0x27b1fdb04752bbc536007a920d24acb045561c26",
        "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
        "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
    };
    for (const auto& vector : vectors) {
        // Casing is removed before parsing, so the checksum text has to be computed and cannot be
        // the input's own.
        std::string lower = vector;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        auto address = parse_address(lower);
        ASSERT_TRUE(address.ok()) << vector;
        EXPECT_EQ(checksum_text(address.value()), vector);
        EXPECT_EQ(lower_hex_text(address.value()), lower);
    }
}

TEST(Address, ParsesFortyDigitsWithOptionalLowerCasePrefix) {
    const std::string digits = "5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
    const std::string accepted[] = {digits, "0x" + digits, "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed",
                                    // wrong checksum casing is still read: case is not checked
                                    "0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"};
    for (const auto& text : accepted) {
        auto address = parse_address(text);
        ASSERT_TRUE(address.ok()) << text;
        // The four spellings name one address, so they end in the same lower-case text.
        EXPECT_EQ(lower_hex_text(address.value()), "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
    }
    // In order: an upper-case prefix, 39 digits, 41 digits, the right length with a non-hex z, and
    // empty text.
    const std::string rejected[] = {"0X" + digits, "0x" + digits.substr(1), "0x" + digits + "0",
                                    "0x" + digits.substr(1) + "z", std::string()};
    for (const auto& text : rejected) {
        EXPECT_FALSE(parse_address(text).ok()) << text;
    }
}

}  // namespace
}  // namespace platform::crypto
