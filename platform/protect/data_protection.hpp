#pragma once
// Per-user data protection for secrets kept at rest (the agent key): AES-256-GCM under a
// per-user wrapping key. The wrapping key lives in the Secret Service when a session keyring
// answers, else in a key file readable by the user alone. Protection never falls back to clear
// text: when no wrapping key can be had, protecting fails.
//
// Protected text: standard base64 (with padding) of  version(1) | nonce(12) | ciphertext | tag(16).

#include "platform/protect/secret_bytes.hpp"
#include "platform/result/result.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::protect {

class DataProtection {
public:
    // The current user's protection: the keyring's wrapping key, else the key file
    // "<config>/com.tarnwell.app/data-protection.key" ($XDG_CONFIG_HOME or ~/.config). Once the
    // key file exists it seals; a key the keyring already holds still opens what it sealed.
    static Result<DataProtection> for_current_user();
    // Protection under the key file in `directory` only (created 0700, the file 0600).
    static Result<DataProtection> with_key_file(const std::filesystem::path& directory);
    // Protection under a given 32-byte wrapping key.
    static DataProtection with_key(SecretBytes key) { return DataProtection(std::move(key)); }

    // This protection, also opening values sealed under `key` (it never seals with it).
    DataProtection with_fallback(SecretBytes key) &&;

    Result<std::string> protect(std::span<const std::uint8_t> secret) const;
    // Tries the sealing key, then each fallback.
    Result<SecretBytes> unprotect(std::string_view text) const;

private:
    explicit DataProtection(SecretBytes key) { keys_.push_back(std::move(key)); }
    std::vector<SecretBytes> keys_;  // the first seals
};

// Standard base64 with padding; decoding refuses anything that is not exactly that.
std::string base64_encode(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace platform::protect
