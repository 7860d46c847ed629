/*
 * Pins down which private keys are accepted and how the type guards its secret. A key is read from
 * hex text or raw bytes and must lie from 1 to n - 1, where n is the order of the secp256k1 group.
 * Error messages, printed values and moved-from objects are checked for traces of the key.
 */
#include "platform/crypto/private_key.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/crypto/address.hpp"
#include "platform/crypto/hex.hpp"

namespace platform::crypto {
namespace {

constexpr std::string_view kKeyText = "0123456789012345678901234567890123456789012345678901234567890123";

TEST(PrivateKey, ParsesHexWithOrWithoutPrefixInEitherCase) {
    const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    const std::string accepted[] = {std::string(kKeyText), "0x" + std::string(kKeyText), upper,
                                    // n - 1, the largest valid key
                                    "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140"};
    for (const auto& text : accepted) {
        auto key = PrivateKey::parse_hex(text);
        ASSERT_TRUE(key.ok()) << text;
        // The key's bytes carry neither prefix nor case, so both are taken off the expected text.
        std::string expected = text.starts_with("0x") ? text.substr(2) : text;
        std::transform(expected.begin(), expected.end(), expected.begin(), ::tolower);
        EXPECT_EQ(to_hex(key->secret_bytes()), expected);
    }
}

TEST(PrivateKey, RejectsKeysOutsideOneToNMinusOneAndMalformedText) {
    const std::string rejected[] = {
        std::string(64, '0'),                                                 // zero
        "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141",  // n
        "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142",  // n + 1
        std::string(64, 'f'),
        std::string(kKeyText.substr(1)),                 // 63 digits
        std::string(kKeyText) + "4",                     // 65 digits
        "0X" + std::string(kKeyText),                    // upper-case prefix
        "g" + std::string(kKeyText.substr(1)),           // non-hex digit
        " " + std::string(kKeyText.substr(1)),
        "",
    };
    for (const auto& text : rejected) {
        auto key = PrivateKey::parse_hex(text);
        ASSERT_FALSE(key.ok()) << text;
        // The empty text is left out because substr(1, 8) on it would throw. For the others, eight
        // characters from the second one on are enough to notice a quoted key.
        if (text.size() > 8) {
            EXPECT_THAT(key.message(), ::testing::Not(::testing::HasSubstr(text.substr(1, 8))))
                << "an error must not quote the key";
        }
    }
}

TEST(PrivateKey, FromBytesChecksLengthAndRange) {
    std::array<std::uint8_t, 32> one{};
    // Bytes are big-endian: the last one is the lowest, so this is the number 1, the smallest
    // valid key.
    one[31] = 1;
    EXPECT_TRUE(PrivateKey::from_bytes(one).ok());
    EXPECT_FALSE(PrivateKey::from_bytes(std::array<std::uint8_t, 32>{}).ok());
    EXPECT_FALSE(PrivateKey::from_bytes(std::span(one).first(31)).ok());
}

TEST(PrivateKey, MovedFromKeyIsWipedAndPrintingIsRedacted) {
    auto parsed = PrivateKey::parse_hex(kKeyText);
    ASSERT_TRUE(parsed.ok());
    PrivateKey source = std::move(parsed).value();
    PrivateKey target = std::move(source);
    // Reading the moved-from key is intended here: the move must have overwritten its 32 bytes
    // with zeros.
    EXPECT_EQ(to_hex(source.secret_bytes()), std::string(64, '0'));
    EXPECT_EQ(to_hex(target.secret_bytes()), kKeyText);
    // PrintToString is how googletest renders values in failure messages, so a failing check does
    // not print the key either.
    EXPECT_EQ(::testing::PrintToString(target), "PrivateKey(<redacted>)");
}

TEST(PrivateKey, GeneratedKeysAreValidAndDistinct) {
    auto first = PrivateKey::generate();
    auto second = PrivateKey::generate();
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_NE(to_hex(first->secret_bytes()), to_hex(second->secret_bytes()));
    // Generated bytes are put back through the range check that outside input gets.
    EXPECT_TRUE(PrivateKey::from_bytes(first->secret_bytes()).ok());
    EXPECT_NE(address_of(first.value()), address_of(second.value()));
}

}  // namespace
}  // namespace platform::crypto
