/*
 * Fetches the wrapping key from the desktop's Secret Service, or creates and stores one if the
 * caller allows it. An empty optional tells the caller to do without the keyring; an error means
 * the keyring answered but its key is malformed, or no random key could be made.
 */
#include "platform/protect/keyring.hpp"

#include "platform/env/environment.hpp"
#include "platform/protect/data_protection.hpp"

#include <openssl/rand.h>

#include <libsecret/secret.h>

#include <cstring>
#include <memory>

namespace platform::protect {
namespace {

constexpr std::size_t kKeySize = 32;

// The schema name and the "purpose" attribute together find the stored item, so changing either
// would hide an existing key. The entry with the null name ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema instance = {
        "com.tarnwell.app.DataProtection",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &instance;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
// `secret_password_free` clears the text before releasing it, which a plain `g_free` would not.
struct SecretFree {
    void operator()(gchar* s) const { secret_password_free(s); }
};

}  // namespace

std::optional<Result<SecretBytes>> keyring_wrapping_key(KeyringAccess access) {
    // Without a session bus there is no keyring to ask, and asking would spawn a bus helper.
    const auto bus = env::get("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || bus->empty()) return std::nullopt;

    GError* raw_error = nullptr;
    // Null comes back both for a failed lookup and for a missing key; only the error tells them
    // apart.
    std::unique_ptr<gchar, SecretFree> stored(
        secret_password_lookup_sync(schema(), nullptr, &raw_error, "purpose", "wrapping-key", nullptr));
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (error) return std::nullopt;  // no keyring service answered

    if (stored) {
        auto decoded = base64_decode(stored.get());
        // Reported, not overwritten: storing a new key here would replace the item for good.
        if (!decoded || decoded->size() != kKeySize)
            return Result<SecretBytes>(make_error("data protection: the keyring's wrapping key is malformed"));
        SecretBytes key(*decoded);
        std::memset(decoded->data(), 0, decoded->size());
        return Result<SecretBytes>(std::move(key));
    }
    if (access == KeyringAccess::LookUpOnly) return std::nullopt;

    SecretBytes key(kKeySize);
    if (RAND_bytes(key.bytes().data(), static_cast<int>(kKeySize)) != 1)
        return Result<SecretBytes>(make_error("data protection: no random key"));
    // Stored as base64 because libsecret passwords are zero-terminated strings and random bytes
    // may contain a zero.
    std::string text = base64_encode(key.bytes());
    const gboolean saved = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Tarnwell data protection",
                                                      text.c_str(), nullptr, &raw_error, "purpose", "wrapping-key",
                                                      nullptr);
    std::memset(text.data(), 0, text.size());
    // `raw_error` was still null before the store, since a lookup error has already returned. The
    // key is handed out only once it is saved; otherwise values could be sealed under a key that
    // is lost at exit.
    error.reset(raw_error);
    if (!saved || error) return std::nullopt;  // the keyring refused: the key file serves instead
    return Result<SecretBytes>(std::move(key));
}

}  // namespace platform::protect
