/*
 * Produces minisign public keys and signature files from an Ed25519 key pair generated for each
 * object. The key id is embedded in both the key text and the signature text, which is how a
 * verifier pairs them; set_key_id changes that id and leaves the key alone. sign_file hashes the
 * data, signs the digest, then signs that signature together with the trusted comment. Failed
 * OpenSSL calls end in std::runtime_error.
 */
#include "tests/shell/minisign_signer.hpp"

#include "platform/shell/minisign.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace shell_test {
namespace {

EVP_PKEY* as_key(void* key) { return static_cast<EVP_PKEY*>(key); }

std::string blake2b512(std::string_view data) {
    std::string digest(64, '\0');
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_blake2b512(),
                   nullptr) != 1)
        throw std::runtime_error("BLAKE2b-512 failed");
    return digest;
}

}  // namespace

std::string base64(std::string_view bytes) {
    return platform::shell::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

MinisignSigner::MinisignSigner() {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key_) throw std::runtime_error("Ed25519 key generation failed");
    if (RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size())) != 1) throw std::runtime_error("RAND_bytes failed");
}

MinisignSigner::~MinisignSigner() { EVP_PKEY_free(as_key(key_)); }

std::string MinisignSigner::ed25519(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Ed25519 has no separate digest, so the digest type is null and the message is signed in one
    // call. A null ctx stops the chain before it is used.
    const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, as_key(key_)) == 1 &&
                    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    // Freed ahead of the check, so the throw below does not leak it; a null pointer is accepted.
    EVP_MD_CTX_free(ctx);
    if (!ok || length != 64) throw std::runtime_error("Ed25519 signing failed");
    return signature;
}

std::string MinisignSigner::public_key_file() const {
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(as_key(key_), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1)
        throw std::runtime_error("cannot read the public key");
    const std::string id(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    // The comment names the key id as minisign prints it: hexadecimal, last byte first.
    std::string hex;
    for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it) {
        static constexpr char digits[] = "0123456789ABCDEF";
        // High half first: the byte 0xA7 gives 'A' (10) and then '7'.
        hex += digits[*it >> 4];
        hex += digits[*it & 15];
    }
    // The encoded block is 2 + 8 + 32 = 42 bytes: algorithm mark, key id, raw key.
    return "untrusted comment: minisign public key " + hex + "\n" + base64("Ed" + id + raw) + "\n";
}

std::string MinisignSigner::public_key_setting() const { return base64(public_key_file()); }

std::string MinisignSigner::sign_file(std::string_view data, std::string_view trusted_comment) const {
    const std::string id(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    const std::string signature = ed25519(blake2b512(data));
    // The second signature covers the 64 raw signature bytes followed directly by the comment
    // text, without its "trusted comment: " label or the line end. A changed comment therefore
    // fails even when the data is intact.
    const std::string global = ed25519(signature + std::string(trusted_comment));
    return "untrusted comment: signature from the test key\n" + base64("ED" + id + signature) + "\ntrusted comment: " +
           std::string(trusted_comment) + "\n" + base64(global) + "\n";
}

std::string MinisignSigner::sign_for_manifest(std::string_view data) const { return base64(sign_file(data)); }

}  // namespace shell_test
