/*
 * Builds throwaway X.509 certificates with OpenSSL and hands them out as a PEM file and as TLS
 * server contexts. The constructor makes a P-256 key and a self-signed CA certificate, then writes
 * only the certificate to disk; the key stays in memory. Each server context gets a new key and a
 * certificate signed with that CA key. Both kinds follow one order: build the certificate, add its
 * extensions, sign, then convert to PEM.
 */
#include "tests/support/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace test_support {
namespace {

struct KeyFree { void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); } };
struct CertFree { void operator()(X509* cert) const { X509_free(cert); } };
struct BioFree { void operator()(BIO* bio) const { BIO_free(bio); } };
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

KeyPtr new_key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// The context gives OpenSSL both certificates, because values such as "hash" and "keyid:always"
// are computed from them. The subject's public key must therefore be set before this is called,
// and the issuer needs its own subject key identifier before "keyid:always" can refer to it.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

// A null `issuer` makes the certificate name itself as issuer, as a root does. The result is
// unsigned: callers add extensions first, since the signature covers them.
CertPtr new_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial a positive number that fits in 16 bytes: a first byte
    // of 0xFF becomes 0x7F.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    // Starting an hour in the past tolerates a client clock that runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

std::string to_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO and have no terminating zero, so they are copied by length
    // before it is freed.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string key_to_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // With no cipher given the key is written unencrypted, so loading it needs no password.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

struct TestCa::Keys {
    KeyPtr key;
    CertPtr cert;
};

TestCa::TestCa() : keys_(std::make_unique<Keys>()) {
    keys_->key = new_key();
    keys_->cert = new_cert(keys_->key.get(), "Tarnwell Test CA", nullptr);
    add_extension(keys_->cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(keys_->cert.get(), keys_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(keys_->cert.get(), keys_->cert.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(keys_->cert.get(), keys_->key.get(), EVP_sha256()) > 0, "CA signature");
    ca_pem_ = to_pem(keys_->cert.get());

    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwell-test-ca-XXXXXX").string();
    // mkstemp replaces the X's in place, so `pattern` holds the real path afterwards.
    const int fd = mkstemp(pattern.data());
    check(fd >= 0, "temporary file");
    const auto written = ::write(fd, ca_pem_.data(), ca_pem_.size());
    ::close(fd);
    check(written == static_cast<ssize_t>(ca_pem_.size()), "writing the CA file");
    ca_file_ = pattern;
}

TestCa::~TestCa() {
    std::error_code ignored;
    std::filesystem::remove(ca_file_, ignored);
}

std::shared_ptr<boost::asio::ssl::context> TestCa::server_context(const ServerIdentity& identity) const {
    KeyPtr key = new_key();
    // An identity with only IP addresses still needs a subject name, hence the fallback.
    const std::string common_name = identity.dns_names.empty() ? "test server" : identity.dns_names.front();
    CertPtr cert = new_cert(key.get(), common_name, keys_->cert.get());
    std::string alt_names;
    auto add_name = [&](std::string_view kind, const std::string& value) {
        if (!alt_names.empty()) alt_names += ',';
        alt_names += kind;
        alt_names += value;
    };
    for (const auto& name : identity.dns_names) add_name("DNS:", name);
    for (const auto& ip : identity.ip_addresses) add_name("IP:", ip);
    add_extension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
    if (!alt_names.empty()) add_extension(cert.get(), keys_->cert.get(), NID_subject_alt_name, alt_names);
    check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "server signature");

    auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    const std::string chain = to_pem(cert.get());
    const std::string key_pem = key_to_pem(key.get());
    context->use_certificate_chain(boost::asio::buffer(chain));
    // The certificate goes in first, so OpenSSL can check that the key matches it.
    context->use_private_key(boost::asio::buffer(key_pem), boost::asio::ssl::context::pem);
    return context;
}

const TestCa& TestCa::shared() {
    // Initialised once even when threads race here, and destroyed at normal process exit, which
    // removes the CA file.
    static const TestCa ca;
    return ca;
}

}  // namespace test_support
