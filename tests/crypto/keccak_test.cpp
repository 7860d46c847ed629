/*
 * Checks the Keccak-256 digest against known values, and the hex decoder and encoder used to
 * compare them. The decoder fills a buffer of fixed size, so the text must have exactly two digits
 * for each byte.
 */
#include "platform/crypto/keccak.hpp"

#include <gtest/gtest.h>

#include "platform/crypto/hex.hpp"

namespace platform::crypto {
namespace {

struct KeccakCase {
    std::string input;
    std::string digest;
};

// Keccak-256 reference values; SHA3-256("") would be a7ffc6f8…, which must not appear.
TEST(Keccak256, MatchesEthereumKeccakNotSha3) {
    const KeccakCase cases[] = {
        {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {"abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
        {"Agent(string source,bytes32 connectionId)",
         "26f05c2f7239b6983075e58321292d77b3aa173d19b27257ac96ab362570f508"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_hex(keccak256(c.input)), c.digest) << c.input;
}

TEST(Hex, DecodesEitherCaseAndRejectsMalformedText) {
    std::array<std::uint8_t, 2> out{};
    EXPECT_TRUE(decode_hex("aBcD", out));
    EXPECT_EQ(to_hex(out), "abcd");
    // For a two-byte buffer these are too short, too long, a non-hex g, a prefix that is not
    // skipped, and empty.
    for (std::string_view bad : {"abc", "abcde", "abcg", "0xab", ""}) {
        EXPECT_FALSE(decode_hex(bad, out)) << bad;
        // At the first bad text the buffer still held abcd, so a failure has to clear it, not just
        // leave it alone.
        EXPECT_EQ(to_hex(out), "0000") << "a failed decode leaves no partial bytes";
    }
}

}  // namespace
}  // namespace platform::crypto
