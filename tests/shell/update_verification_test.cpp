/*
 * Checks the updater's decisions without a network: whether a signature is accepted, whether a
 * manifest yields an offer, and how versions are ordered. Signatures come from a signer created
 * for each test, so both good and deliberately damaged ones can be made on the spot. The manifest
 * cases are a table run through one parameterized test, and they lean on the version ordering that
 * the last test checks directly.
 */
#include "platform/shell/minisign.hpp"
#include "platform/shell/semver.hpp"
#include "platform/shell/update_manifest.hpp"
#include "tests/shell/minisign_signer.hpp"

#include <gtest/gtest.h>

namespace platform::shell {
namespace {

// Views the text without copying it, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class MinisignTest : public ::testing::Test {
protected:
    shell_test::MinisignSigner signer;
    // The literal is split because a hex escape takes in all following hex digits, and the E of
    // ELF would be read as part of it.
    const std::string file = std::string("\x7f" "ELF tarnwell 0.1.42 build", 25);
};

TEST_F(MinisignTest, ValidSignatureInEveryAcceptedForm) {
    const std::string signature = signer.sign_file(file);
    EXPECT_TRUE(verify_minisign(bytes_of(file), signature, signer.public_key_setting()).ok());
    // The whole signature text wrapped once more in base64 is accepted as well as the plain text.
    EXPECT_TRUE(verify_minisign(bytes_of(file), shell_test::base64(signature), signer.public_key_setting()).ok());
    EXPECT_TRUE(verify_minisign(bytes_of(file), signature, signer.public_key_file()).ok());
    // The setting form of the key is base64 of the key file: 152 characters.
    EXPECT_EQ(signer.public_key_setting().size(), 152u);
}

TEST_F(MinisignTest, RejectsWhatWasNotSignedByTheTrustedKey) {
    const std::string signature = signer.sign_file(file);

    // A second signer has its own key id, so this case is refused on the id and gets a message
    // different from a bad signature.
    shell_test::MinisignSigner other;
    const auto other_key = verify_minisign(bytes_of(file), other.sign_file(file), signer.public_key_setting());
    ASSERT_FALSE(other_key.ok());
    EXPECT_EQ(other_key.message(), "the update is signed with a different key than the application trusts");

    // Same key id, other key material: the signature itself fails.
    other.set_key_id(signer.key_id());
    const auto forged = verify_minisign(bytes_of(file), other.sign_file(file), signer.public_key_setting());
    ASSERT_FALSE(forged.ok());
    EXPECT_EQ(forged.message(), "the update's signature does not verify");

    std::string tampered = file;
    // Flipping the lowest bit of the last byte keeps the length, so just the content differs from
    // what was signed.
    tampered.back() ^= 1;
    const auto changed = verify_minisign(bytes_of(tampered), signature, signer.public_key_setting());
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.message(), "the update's signature does not verify");

    std::string comment = signature;
    // Puts a 9 in front of the timestamp's digits. The signature over the file still matches, so
    // the refusal has to come from the second signature, the one covering the trusted comment.
    comment.replace(comment.find("timestamp:"), 10, "timestamp:9");
    const auto edited = verify_minisign(bytes_of(file), comment, signer.public_key_setting());
    ASSERT_FALSE(edited.ok());
    EXPECT_EQ(edited.message(), "the update's trusted comment signature does not verify");
}

TEST_F(MinisignTest, RefusesSignaturesWithoutThePrehash) {
    // "Ed" signs the file itself rather than its BLAKE2b-512 hash.
    const std::string id(reinterpret_cast<const char*>(signer.key_id().data()), 8);
    const std::string raw = signer.ed25519(file);
    // Builds a complete signature file by hand: the blob is the two-letter tag, the 8-byte key id
    // and the 64-byte signature, and the last line signs that signature followed by the comment
    // text. The key and both signatures are genuine, which leaves the missing prehash as the
    // reason to refuse.
    const std::string legacy = "untrusted comment: x\n" + shell_test::base64("Ed" + id + raw) +
                               "\ntrusted comment: t\n" + shell_test::base64(signer.ed25519(raw + "t")) + "\n";
    EXPECT_FALSE(verify_minisign(bytes_of(file), legacy, signer.public_key_setting()).ok());
    EXPECT_FALSE(verify_minisign(bytes_of(file), "not a signature", signer.public_key_setting()).ok());
    EXPECT_FALSE(verify_minisign(bytes_of(file), signer.sign_file(file), "").ok());
}

// One manifest and its expected outcome. offered matters when ok is true, and url when offered is
// true.
struct ManifestCase {
    std::string body;
    bool ok;
    bool offered;
    std::string url;
};

class Manifest : public ::testing::TestWithParam<ManifestCase> {};

// The result has two layers: the outer one fails for an unusable manifest, and the inner optional
// is empty when the manifest is fine but holds nothing newer than 0.1.41.
TEST_P(Manifest, OffersOnlyStrictlyNewerVersions) {
    const auto& c = GetParam();
    auto current = parse_semver("0.1.41");
    ASSERT_TRUE(current.ok());
    const auto result = evaluate_manifest(c.body, *current, "linux-x86_64");
    ASSERT_EQ(result.ok(), c.ok) << c.body;
    // A failed result holds no value, so the checks below must not dereference it.
    if (!c.ok) return;
    ASSERT_EQ(result->has_value(), c.offered) << c.body;
    if (c.offered) {
        EXPECT_EQ((*result)->url, c.url);
        // The Linux entry carries this signature and the Windows entry another, so a match shows
        // that the entry for the requested target was used.
        EXPECT_EQ((*result)->signature, "c2ln");
    }
}

// Splices the version in unescaped, so it must not contain quotes or backslashes.
std::string per_platform(const std::string& version) {
    return R"({"version":")" + version +
           R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{"linux-x86_64":{"url":"https://d/t","signature":"c2ln"},"windows-x86_64":{"url":"https://d/w","signature":"x"}}})";
}

INSTANTIATE_TEST_SUITE_P(
    Versions, Manifest,
    ::testing::Values(ManifestCase{per_platform("0.1.42"), true, true, "https://d/t"},
                      ManifestCase{per_platform("v0.2.0"), true, true, "https://d/t"},
                      ManifestCase{per_platform("0.1.41"), true, false, ""},
                      ManifestCase{per_platform("0.1.40"), true, false, ""},
                      ManifestCase{per_platform("0.1.41-rc.1"), true, false, ""},
                      ManifestCase{per_platform("0.1.42-beta.1"), true, true, "https://d/t"},
                      ManifestCase{per_platform("0.1.41+build.7"), true, false, ""},
                      ManifestCase{R"({"version":"0.1.50","url":"https://d/flat","signature":"c2ln"})", true, true,
                                   "https://d/flat"},
                      ManifestCase{R"({"version":"0.1.50","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
                                   false, false, ""},
                      ManifestCase{R"({"version":"0.1.50","url":"https://d/flat"})", false, false, ""},
                      ManifestCase{R"({"version":"1.0"})", false, false, ""},
                      ManifestCase{"<html>not json</html>", false, false, ""},
                      // Kept whole as rawJson for the page, so it must be copyable without recursing 65,000 deep.
                      ManifestCase{R"({"version":"0.1.50","url":"https://d/flat","signature":"c2ln","notes":)" +
                                       std::string(65'000, '[') + std::string(65'000, ']') + "}",
                                   false, false, ""}));

TEST(SemVer, PrecedenceFollowsTheRules) {
    // Neighbours differ in one rule at a time: 9 is below 41 and beta.2 below beta.11 because
    // numbers compare as numbers, alpha is below alpha.1 because the longer list wins, and alpha.1
    // is below alpha.beta because numeric identifiers rank under text.
    const std::vector<std::string> ascending{"0.1.9",        "0.1.41-alpha", "0.1.41-alpha.1", "0.1.41-alpha.beta",
                                             "0.1.41-beta.2", "0.1.41-beta.11", "0.1.41-rc.1",  "0.1.41",
                                             "0.1.42",        "0.2.0",          "1.0.0"};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto lower = parse_semver(ascending[i]);
        auto higher = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(lower.ok() && higher.ok()) << ascending[i];
        EXPECT_TRUE(is_newer(*higher, *lower)) << ascending[i + 1] << " > " << ascending[i];
        // The reverse question catches a comparison that says yes in both directions.
        EXPECT_FALSE(is_newer(*lower, *higher)) << ascending[i] << " < " << ascending[i + 1];
    }
    // Leading zeros are refused in the core and in numeric pre-release parts, as are a wrong
    // number of parts and an empty pre-release.
    for (const auto* bad : {"01.2.3", "1.2", "1.2.3.4", "1.2.x", "", "1.2.3-", "1.2.3-01"})
        EXPECT_FALSE(parse_semver(bad).ok()) << bad;
}

}  // namespace
}  // namespace platform::shell
