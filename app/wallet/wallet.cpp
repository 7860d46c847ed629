/*
 * Makes, stores and reloads the agent's signing key, and reads the master wallet's address.
 * generate_agent_wallet stores the key protected for the current user; load_agent_signer reads the
 * same entry and has key_from_stored turn it back into a key. An entry that was never stored is
 * reported as an error, not as an empty value.
 */
#include "app/wallet/wallet.hpp"

#include "platform/crypto/hex.hpp"
#include "platform/log/log.hpp"
#include "platform/protect/data_protection.hpp"

#include <mutex>

namespace tarnwell::wallet {
namespace {

using platform::make_error;
using platform::crypto::PrivateKey;

// Tells a plain key from a protected one by shape alone: exactly 64 hex digits without "0x". A
// value of this shape is not tried as protected data, even when decoding it fails.
bool is_plain_hex_key(std::string_view value) {
    return value.size() == 64 && value.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

platform::Result<PrivateKey> key_from_stored(std::string_view value) {
    // One text for all failures, so the stored value never ends up in an error message.
    const auto invalid = [] { return make_error("stored key is not a valid private key"); };
    if (is_plain_hex_key(value)) {
        platform::protect::SecretBytes bytes(32);
        if (!platform::crypto::decode_hex(value, bytes.bytes())) return invalid();
        auto key = PrivateKey::from_bytes(bytes.bytes());
        if (!key) return invalid();
        return std::move(key).value();
    }
    auto protection = platform::protect::DataProtection::for_current_user();
    if (!protection) return invalid();
    auto opened = protection->unprotect(value);
    if (!opened || opened->size() != 32) return invalid();
    auto key = PrivateKey::from_bytes(opened->bytes());
    if (!key) return invalid();
    return std::move(key).value();
}

}  // namespace

platform::Result<std::string> generate_agent_wallet(db::Database& store) {
    // One lock for the whole process, whichever store is passed, held from drawing the key until
    // it is written.
    static std::mutex generation;
    std::lock_guard lock(generation);

    auto key = PrivateKey::generate();
    if (!key) return key.error();
    const std::string address = platform::crypto::lower_hex_text(platform::crypto::address_of(*key));
    auto protection = platform::protect::DataProtection::for_current_user();
    if (!protection) return protection.error();
    auto sealed = protection->protect(key->secret_bytes());
    if (!sealed) return sealed.error();
    if (auto stored = store.kv_set_all({{kAgentKey, *sealed}, {kAgentAddress, address}}); !stored)
        return stored.error();
    platform::log::info("tarnwell_app::wallet", "agent wallet generated and stored in DB", {{"address", address}});
    return address;
}

platform::Result<std::shared_ptr<const platform::exchange::Signer>> load_agent_signer(db::Database& store) {
    auto value = store.kv_get(kAgentKey);
    if (!value) return value.error();
    // The outer Result tells of a failed read, the inner optional of an entry that is not there.
    if (!value->has_value()) return make_error("no agent private key stored");
    auto key = key_from_stored(**value);
    if (!key) return key.error();
    return std::make_shared<const platform::exchange::Signer>(std::move(key).value());
}

platform::Result<platform::crypto::Address> load_master_address(db::Database& store) {
    auto value = store.kv_get(kMasterAddress);
    if (!value) return value.error();
    if (!value->has_value()) return make_error("no master wallet address stored");
    auto address = platform::crypto::parse_address(**value);
    // An address is public, so this error may quote the stored text, unlike the one for the key.
    if (!address) return make_error("stored master address is not valid: " + **value);
    return *address;
}

}  // namespace tarnwell::wallet
