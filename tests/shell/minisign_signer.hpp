#pragma once
// A throwaway minisign key pair made with OpenSSL for the tests; the private key lives only
// in memory.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace shell_test {

class MinisignSigner {
public:
    MinisignSigner();  // fresh Ed25519 key and random key id
    ~MinisignSigner();
    MinisignSigner(const MinisignSigner&) = delete;
    MinisignSigner& operator=(const MinisignSigner&) = delete;

    // The public key as the setting holds it: base64 of the key file text.
    std::string public_key_setting() const;
    std::string public_key_file() const;

    // The signature file text over `data` ("ED" form, BLAKE2b-512 prehash).
    std::string sign_file(std::string_view data, std::string_view trusted_comment = "timestamp:1700000000\tfile:tarnwell") const;
    // The same, base64-encoded as a manifest carries it.
    std::string sign_for_manifest(std::string_view data) const;

    void set_key_id(const std::array<std::uint8_t, 8>& id) { key_id_ = id; }
    const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }

    std::string ed25519(std::string_view message) const;  // 64 raw bytes

private:
    void* key_ = nullptr;  // EVP_PKEY
    std::array<std::uint8_t, 8> key_id_{};
};

std::string base64(std::string_view bytes);

}  // namespace shell_test
