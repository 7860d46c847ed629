/*
 * Makes a throwaway certificate authority and a localhost server certificate signed by it, and
 * leaves both as PEM files, with the server's key, in a fresh temporary directory. The authority
 * comes first because the server certificate takes its issuer name and signature from it. The keys
 * and certificates in memory are freed when create() ends. The returned object owns the directory
 * and deletes it with its files when destroyed.
 */
#include "tests/shell/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace shell_test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key make_key() {
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!key) throw std::runtime_error("test key generation failed");
    return key;
}

// The context tells OpenSSL whose keys to use: "hash" is computed from the public key of cert, and
// "keyid" is copied from issuer. Both must be in place before this is called.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!extension) throw std::runtime_error("test certificate extension failed");
    // -1 appends. The certificate stores its own copy, so the extension made here is still ours to
    // free.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A null issuer makes a self-signed authority, with its own name as issuer and key as signing key;
// otherwise the result is a server certificate.
Cert make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
    Cert cert(X509_new(), &X509_free);
    // The field counts from zero, so 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, so a slightly slow clock does not reject it, until 24 * 3600 = 86400
    // seconds from now. The files are of no use after a day.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (!issuer) {
        add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        // Clients check the host against these entries, so a test server can be reached by name or
        // by loopback address.
        add_extension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // Must come last, because the signature covers every field set above. X509_sign returns the
    // signature's length, so success is a positive number and not just 1.
    if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0)
        throw std::runtime_error("test certificate signing failed");
    return cert;
}

// Writes the certificate if there is one, otherwise the key. No cipher is given, so the key is
// stored unencrypted and can be loaded without a password.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) throw std::runtime_error("cannot write " + path.string());
    const bool ok = cert ? PEM_write_X509(file, cert) == 1
                         : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(file);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

TestCertificates TestCertificates::create() {
    TestCertificates out;
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwell-test-ca-XXXXXX").string();
    // mkdtemp replaces the six X in place and creates the directory, so pattern holds the real
    // name afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    // From here on the destructor of out knows the directory, so an exception in a later step
    // still removes it.
    out.directory = pattern;
    auto ca_key = make_key();
    auto ca = make_certificate(ca_key.get(), "Tarnwell test CA", nullptr, nullptr, 1);
    auto server_key = make_key();
    auto server = make_certificate(server_key.get(), "localhost", ca.get(), ca_key.get(), 2);
    out.ca_certificate = out.directory / "ca.pem";
    out.server_certificate = out.directory / "server.pem";
    out.server_key = out.directory / "server-key.pem";
    write_pem(out.ca_certificate, ca.get(), nullptr);
    write_pem(out.server_certificate, server.get(), nullptr);
    write_pem(out.server_key, nullptr, server_key.get());
    return out;
}

TestCertificates::TestCertificates(TestCertificates&& other) noexcept
    : directory(std::move(other.directory)),
      ca_certificate(std::move(other.ca_certificate)),
      server_certificate(std::move(other.server_certificate)),
      server_key(std::move(other.server_key)) {
    // A moved-from path need not be empty. Without this the old object could delete the directory
    // that the new one now owns.
    other.directory.clear();
}

TestCertificates::~TestCertificates() {
    if (directory.empty()) return;
    // The overload with an error code is used because a destructor must not throw; a failed
    // removal is ignored.
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
}

}  // namespace shell_test
