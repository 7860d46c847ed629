/*
 * Builds the client TLS context and ties each session to the peer it expects. The context holds
 * what connections share: protocol versions, trust roots and the demand for a valid certificate.
 * The host is set per session, because a valid chain alone does not show that the certificate
 * belongs to that host.
 */
#include "platform/net/tls.hpp"

#include <boost/asio/ip/address.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace platform::net {
namespace ssl = boost::asio::ssl;

Result<TlsContext> make_client_tls_context(const TlsTrust& trust) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ec;
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                             ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                         ec);
    if (ec) return Error{"TLS options: " + ec.message()};
    context->set_default_verify_paths(ec);
    if (ec) return Error{"TLS system trust store: " + ec.message()};
    // Adds to the system roots loaded above and does not replace them.
    if (!trust.extra_ca_file.empty()) {
        context->load_verify_file(trust.extra_ca_file, ec);
        if (ec) return Error{"TLS CA file " + trust.extra_ca_file + ": " + ec.message()};
    }
    context->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert, ec);
    if (ec) return Error{"TLS verify mode: " + ec.message()};
    return context;
}

Result<void> bind_peer_identity(SSL* ssl, std::string_view host) {
    const std::string name(host);
    boost::system::error_code ec;
    boost::asio::ip::make_address(name, ec);
    const bool is_address = !ec;
    if (is_address) {
        // An address is matched against the certificate's IP entries, and the early return skips
        // SNI.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) != 1)
            return Error{"TLS: cannot verify address " + name};
        return {};
    }
    if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) return Error{"TLS: cannot set SNI " + name};
    // Refuses wildcards within a label: f*.example.com does not match foo.example.com, but
    // *.example.com does.
    X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(ssl), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, name.c_str()) != 1) return Error{"TLS: cannot verify host " + name};
    return {};
}

}  // namespace platform::net
