/*
 * Seals secrets into versioned AES-256-GCM text and opens them again. `for_current_user` settles
 * which wrapping keys are held: the first one seals, and `unprotect` tries them in order until one
 * authenticates the value. `protect` and `unprotect` must agree on the byte layout, the version
 * and the associated data, or stored values stop opening. The base64 helpers at the end also serve
 * the keyring code, which stores its key as text.
 */
#include "platform/protect/data_protection.hpp"

#include "platform/env/environment.hpp"
#include "platform/protect/key_file.hpp"
#include "platform/protect/keyring.hpp"

#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace platform::protect {
namespace {

// First byte of a sealed value. `unprotect` refuses any other number, so raising it without still
// accepting 1 would lock out existing values.
constexpr std::uint8_t kVersion = 1;
// Twelve bytes is OpenSSL's default nonce length for GCM, which is why no call below sets it.
// Another size would need one.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Authenticated with each value but not stored in it. Changing a single character makes values
// sealed earlier fail to open.
constexpr std::string_view kAssociatedData = "tarnwell data protection v1";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// A variable that is set but empty counts as unset. With neither variable usable the result is the
// current directory.
std::filesystem::path config_directory() {
    if (auto xdg = env::get("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return *xdg;
    if (auto home = env::get("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".config";
    return ".";
}

}  // namespace

Result<DataProtection> DataProtection::for_current_user() {
    const auto directory = config_directory() / "com.tarnwell.app";
    // A key file made earlier keeps serving, so a keyring that appears later cannot orphan
    // secrets protected under the file's key. The file may also stem from one start without a
    // session keyring: what the keyring's key sealed before that still opens.
    if (key_file_exists(directory)) {
        auto protection = with_key_file(directory);
        // An unusable key file is reported, not bypassed: sealing under the keyring's key instead
        // would leave values sealed by the file's key closed.
        if (!protection) return protection;
        // Looks up only, so no second key is created while the file serves. A missing or malformed
        // keyring key is passed over, as the file's key is enough to seal.
        if (auto from_keyring = keyring_wrapping_key(KeyringAccess::LookUpOnly); from_keyring && from_keyring->ok())
            return std::move(*protection).with_fallback(std::move(*from_keyring).value());
        return protection;
    }
    // Both no answer and an error from the keyring lead on to the key file.
    if (auto from_keyring = keyring_wrapping_key(KeyringAccess::CreateWhenMissing)) {
        if (from_keyring->ok()) return DataProtection(std::move(*from_keyring).value());
    }
    return with_key_file(directory);
}

Result<DataProtection> DataProtection::with_key_file(const std::filesystem::path& directory) {
    auto key = load_or_create_key_file(directory);
    if (!key) return key.error();
    return DataProtection(std::move(key).value());
}

// Appending keeps the sealing key at the front. Callable only on an rvalue, because the keys can
// be moved but not copied.
DataProtection DataProtection::with_fallback(SecretBytes key) && {
    keys_.push_back(std::move(key));
    return std::move(*this);
}

// The blob is sized once and filled in place. A 5-byte secret takes 1 + 12 + 5 + 16 = 34 bytes,
// which base64 turns into 48 characters.
Result<std::string> DataProtection::protect(std::span<const std::uint8_t> secret) const {
    std::vector<std::uint8_t> blob(1 + kNonceSize + secret.size() + kTagSize);
    blob[0] = kVersion;
    std::uint8_t* nonce = blob.data() + 1;
    std::uint8_t* ciphertext = nonce + kNonceSize;
    // A new nonce for each call: repeating one under the same key breaks GCM. It also makes the
    // same secret give a different text each time.
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return make_error("data protection: no random nonce");

    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    // The order is fixed: key and nonce, associated data (null output), secret, final, and only
    // then the tag. GCM adds no padding, so the ciphertext is as long as the secret and the final
    // call writes nothing.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, keys_.front().bytes().data(), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(kAssociatedData.data()),
                          static_cast<int>(kAssociatedData.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), ciphertext, &length, secret.data(), static_cast<int>(secret.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), ciphertext + length, &length) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            ciphertext + secret.size()) == 1;
    if (!ok) return make_error("data protection: encryption failed");
    return base64_encode(blob);
}

Result<SecretBytes> DataProtection::unprotect(std::string_view text) const {
    auto decoded = base64_decode(text);
    if (!decoded) return decoded.error();
    std::vector<std::uint8_t>& blob = *decoded;
    // Must come before the size is computed: below 1 + 12 + 16 = 29 bytes the unsigned subtraction
    // would wrap to a huge number.
    if (blob.size() < 1 + kNonceSize + kTagSize || blob[0] != kVersion)
        return make_error("data protection: not a protected value");
    const std::uint8_t* nonce = blob.data() + 1;
    const std::uint8_t* ciphertext = nonce + kNonceSize;
    const std::size_t size = blob.size() - 1 - kNonceSize - kTagSize;
    // Copied because the OpenSSL control call takes a pointer to non-const data.
    std::vector<std::uint8_t> tag(ciphertext + size, ciphertext + size + kTagSize);

    for (const SecretBytes& key : keys_) {
        // Made anew for each key, so what a failed attempt wrote is wiped when the iteration ends.
        SecretBytes plain(size);
        CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        int length = 0;
        // The update already writes plaintext, but it is unverified until the final call has
        // compared the tag; `plain` may be returned only after that succeeds.
        const bool ok =
            ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(kAssociatedData.data()),
                              static_cast<int>(kAssociatedData.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), plain.bytes().data(), &length, ciphertext, static_cast<int>(size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), plain.bytes().data() + length, &length) == 1;
        if (ok) return plain;
    }
    // A wrong key and altered data fail the same tag check, so the two cannot be told apart here.
    return make_error("data protection: the value does not open under this user's key");
}

// Four characters for each started group of three bytes: 32 bytes give 4 * (34 / 3) = 44. OpenSSL
// also writes a closing zero, which lands on the string's own terminator.
std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// Checks each character first, because `EVP_DecodeBlock` alone tolerates surrounding white space.
// Empty text is refused too.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    const auto invalid = [] { return make_error("data protection: not base64"); };
    if (text.empty() || text.size() % 4 != 0) return invalid();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                              c == '/';
        // "=" may stand last, or second to last when another follows: "ABC=" and "AB==" pass,
        // "AB=C" does not.
        const bool padding = c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text.back() == '=');
        if (!alphabet && !padding) return invalid();
    }
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0) return invalid();
    // OpenSSL counts padding as decoded zero bytes. "QQ==" reports 3 bytes written; taking off 2
    // leaves the single real one.
    const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    out.resize(static_cast<std::size_t>(written) - pad);
    return out;
}

}  // namespace platform::protect
