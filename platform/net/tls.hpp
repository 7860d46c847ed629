#pragma once
// Client-side TLS: peer and host-name verification are always on. Trust comes from the
// system store (OpenSSL's default paths, so SSL_CERT_FILE / SSL_CERT_DIR are honoured),
// plus an optional extra CA file for peers with a private CA (test fakes).

#include "platform/result/result.hpp"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace platform::net {

struct TlsTrust {
    std::string extra_ca_file;  // PEM; empty = system store only
};

using TlsContext = std::shared_ptr<boost::asio::ssl::context>;

Result<TlsContext> make_client_tls_context(const TlsTrust& trust);

// Sets SNI (names only, not IP literals) and the name or address the peer's certificate
// must carry. Call on the native handle before the handshake.
Result<void> bind_peer_identity(SSL* ssl, std::string_view host);

}  // namespace platform::net
