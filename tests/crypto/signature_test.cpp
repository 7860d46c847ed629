/*
 * Signs a digest with a fixed key and recovers the signer's address from the signature. The tests
 * cover the form of a signature (deterministic, low s, v of 27 or 28), what recovery gives when
 * digest or id does not match, and the values it refuses.
 */
#include "platform/crypto/signature.hpp"

#include <gtest/gtest.h>

#include "platform/crypto/hex.hpp"
#include "platform/crypto/keccak.hpp"

namespace platform::crypto {
namespace {

// Half the group order: low-s signatures never exceed it.
constexpr std::string_view kHalfOrder = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0";

class SignatureTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, and address is derived from key,
    // so key has to come first.
    PrivateKey key = PrivateKey::parse_hex("0123456789012345678901234567890123456789012345678901234567890123").value();
    Address address = address_of(key);
    Hash256 digest = keccak256("some message");
};

TEST_F(SignatureTest, RecoversTheSignerDeterministicallyWithLowS) {
    auto first = sign_digest(key, digest);
    auto second = sign_digest(key, digest);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(first.value(), second.value()) << "RFC 6979 nonces make signing deterministic";
    // Both texts are 64 lower-case hex digits, so comparing them as text gives the same order as
    // comparing the numbers.
    EXPECT_LE(to_hex(first->s), kHalfOrder);
    EXPECT_TRUE(first->v() == 27 || first->v() == 28);

    auto recovered = recover_signer(digest, first.value());
    ASSERT_TRUE(recovered.ok());
    EXPECT_EQ(recovered.value(), address);
}

TEST_F(SignatureTest, AnotherDigestOrRecoveryIdRecoversSomeoneElse) {
    const auto signature = sign_digest(key, digest).value();
    // Recovery can yield a key for a digest that was never signed, so its success proves nothing.
    // The address has to be compared.
    const auto other_digest = recover_signer(keccak256("another message"), signature);
    ASSERT_TRUE(other_digest.ok());
    EXPECT_NE(other_digest.value(), address);

    auto flipped = signature;
    flipped.recovery_id ^= 1;
    const auto other_id = recover_signer(digest, flipped);
    // The flipped id (0 becomes 1, 1 becomes 0) may also make recovery fail, which is accepted; it
    // must not lead to the signer.
    if (other_id.ok()) {
        EXPECT_NE(other_id.value(), address);
    }
}

TEST_F(SignatureTest, RejectsUnusableSignatures) {
    const auto signature = sign_digest(key, digest).value();
    auto zero_r = signature;
    zero_r.r = Hash256{};
    auto r_at_order = signature;
    // r must lie below the group order, so the order itself is the first value too large.
    ASSERT_TRUE(decode_hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", r_at_order.r));
    auto bad_id = signature;
    bad_id.recovery_id = 2;
    for (const auto& bad : {zero_r, r_at_order, bad_id}) EXPECT_FALSE(recover_signer(digest, bad).ok());
}

TEST(RecoveryId, OnlyTwentySevenAndTwentyEightAreValidV) {
    EXPECT_EQ(recovery_id_from_v(27), 0);
    EXPECT_EQ(recovery_id_from_v(28), 1);
    // 0 and 1 are bare recovery ids, 26 and 29 the neighbours of the valid pair, and 37 is the
    // EIP-155 form for chain id 1.
    for (std::uint64_t v : {0u, 1u, 26u, 29u, 37u}) EXPECT_FALSE(recovery_id_from_v(v).has_value()) << v;
}

}  // namespace
}  // namespace platform::crypto
