/*
 * Seals a 32-byte secret into base64 text and opens it again, with the key either read from a
 * private file or given directly. The tests that use a directory work in a fresh one which the
 * fixture names but leaves for with_key_file to create, together with the key file. Later calls on
 * the same directory stand for later processes and must find the same key. Modes other than 0700
 * for the directory and 0600 for the file are refused, as is a key of the wrong length. The base64
 * codec is checked by itself at the end.
 */
#include "platform/protect/data_protection.hpp"
#include "platform/protect/key_file.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::protect;

namespace {

class KeyDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests running in parallel apart. The removal below clears
        // what an earlier process with the same id may have left.
        root_ = std::filesystem::temp_directory_path() /
                ("tarnwell-protect-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        // Not created here: with_key_file has to make the missing levels itself, and the first
        // test checks the mode it gives the last one.
        dir_ = root_ / "config" / "com.tarnwell.app";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    static mode_t mode_of(const std::filesystem::path& p) {
        // Zeroed first, so a path that cannot be read yields mode 0 and fails the comparison with
        // 0600 or 0700. The mask drops the file type and the set-id and sticky bits.
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }

    std::filesystem::path root_;
    std::filesystem::path dir_;
};

const std::array<std::uint8_t, 32> kSecret = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                              17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

bool all_hex(const std::string& s) {
    // True for an empty string as well, so the caller checks the length too.
    return s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

TEST_F(KeyDirectory, RoundTripUnderAPrivateKeyFile) {
    auto protection = DataProtection::with_key_file(dir_);
    ASSERT_TRUE(protection.ok()) << protection.message();
    EXPECT_EQ(mode_of(dir_), 0700u);
    EXPECT_EQ(mode_of(dir_ / kKeyFileName), 0600u);

    const auto text = protection->protect(kSecret);
    ASSERT_TRUE(text.ok()) << text.message();
    EXPECT_FALSE(text->size() == 64 && all_hex(*text)) << "never mistakable for a plain hex key";
    EXPECT_EQ(text->find(std::string(reinterpret_cast<const char*>(kSecret.data()), 8)), std::string::npos);

    // A second instance (a later process) reads the same key file and opens the value.
    auto later = DataProtection::with_key_file(dir_);
    ASSERT_TRUE(later.ok());
    const auto opened = later->unprotect(*text);
    ASSERT_TRUE(opened.ok()) << opened.message();
    // The form of std::equal with four iterators also compares lengths, so a shortened or extended
    // result fails.
    EXPECT_TRUE(std::equal(kSecret.begin(), kSecret.end(), opened->bytes().begin(), opened->bytes().end()));

    // Two protections of one secret differ (fresh nonce) and both open.
    const auto again = protection->protect(kSecret);
    EXPECT_NE(*again, *text);
    EXPECT_TRUE(later->unprotect(*again).ok());
}

TEST_F(KeyDirectory, TamperedOrForeignValuesDoNotOpen) {
    auto protection = DataProtection::with_key_file(dir_);
    ASSERT_TRUE(protection.ok());
    const std::string text = *protection->protect(kSecret);

    std::vector<std::uint8_t> blob = *base64_decode(text);
    // Flips one bit of the decoded bytes and encodes them again. The text is still well-formed
    // base64, so the refusal has to come from opening the value, not from decoding it.
    blob[20] ^= 0x01;
    EXPECT_FALSE(protection->unprotect(base64_encode(blob)).ok());

    SecretBytes other(32);
    other.bytes()[0] = 9;
    EXPECT_FALSE(DataProtection::with_key(std::move(other)).unprotect(text).ok());

    // Covers bad length, foreign characters and misplaced padding. "AAAA" decodes, but to just
    // three bytes. The 64 hex digits are valid base64 as well and decode to 48 bytes, so a plain
    // hex key gets past the decoder and must be refused after it.
    for (const char* bad : {"", "abc", "not base64!", "AAAA", "====", "A===",
                            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}) {
        EXPECT_FALSE(protection->unprotect(bad).ok()) << bad;
    }
}

// The agent key was sealed under the keyring's key; one start without a session keyring then
// made a key file, which seals from then on. The keyring's value must still open.
TEST_F(KeyDirectory, AFallbackKeyOpensWhatItSealedButNeverSeals) {
    SecretBytes keyring_key(32);
    keyring_key.bytes()[0] = 7;
    // Builds a second SecretBytes from the same bytes, because keyring_key itself is moved into
    // the fallback further down.
    const std::string sealed_earlier = *DataProtection::with_key(SecretBytes(keyring_key.bytes())).protect(kSecret);

    auto file = DataProtection::with_key_file(dir_);
    ASSERT_TRUE(file.ok());
    // Shows that the file's key differs from the keyring's, so the success below can be credited
    // to the fallback.
    EXPECT_FALSE(file->unprotect(sealed_earlier).ok());
    // The protection is moved out of file, which must not be used after this.
    const DataProtection both = std::move(*file).with_fallback(std::move(keyring_key));
    const auto opened = both.unprotect(sealed_earlier);
    ASSERT_TRUE(opened.ok()) << opened.message();
    EXPECT_TRUE(std::equal(kSecret.begin(), kSecret.end(), opened->bytes().begin(), opened->bytes().end()));

    // New values are sealed under the key file alone.
    const std::string sealed_now = *both.protect(kSecret);
    // A new instance without the fallback: if it opens the value, the file's key did the sealing.
    auto file_only = DataProtection::with_key_file(dir_);
    ASSERT_TRUE(file_only.ok());
    EXPECT_TRUE(file_only->unprotect(sealed_now).ok());
}

TEST_F(KeyDirectory, UnsafeKeyFilesAreRefusedNotRepaired) {
    // Creates the directory and the key. Each part below then spoils one property and restores it
    // before the next, so the message names the one thing that is wrong.
    ASSERT_TRUE(DataProtection::with_key_file(dir_).ok());
    const auto key = dir_ / kKeyFileName;

    ::chmod(key.c_str(), 0644);
    auto refused = DataProtection::with_key_file(dir_);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find("mode 0600"), std::string::npos) << refused.message();
    // The mode is still what the test set, so the refusal did not quietly tighten it.
    EXPECT_EQ(mode_of(key), 0644u);

    ::chmod(key.c_str(), 0600);
    ::chmod(dir_.c_str(), 0755);
    refused = DataProtection::with_key_file(dir_);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find("mode 0700"), std::string::npos) << refused.message();

    ::chmod(dir_.c_str(), 0700);
    // Truncating an existing file keeps its mode of 0600, which leaves the length of five bytes as
    // the reason for refusal.
    std::ofstream(key, std::ios::trunc) << "short";
    refused = DataProtection::with_key_file(dir_);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find("32-byte key"), std::string::npos) << refused.message();
}

TEST(Base64, StandardAlphabetWithPadding) {
    // Inputs of one, two, three and four bytes cover each padding length. The bytes ff fe give the
    // sextets 63, 63 and 56, which encode as "//4" and so test the end of the alphabet.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="},
    };
    for (const auto& [plain, encoded] : cases) {
        const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(base64_encode(bytes), encoded);
        if (!encoded.empty()) {
            EXPECT_EQ(*base64_decode(encoded), bytes) << encoded;
        }
    }
    // In order: short padding, no padding, padding before data, data after padding, and the two
    // characters that belong to the URL-safe alphabet.
    for (const char* bad : {"Zg=", "Zm9", "Z=g=", "Zg==Zg==", "Zm8-", "Zm_v"}) EXPECT_FALSE(base64_decode(bad).ok()) << bad;
}

}  // namespace
