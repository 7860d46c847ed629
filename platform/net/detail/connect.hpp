#pragma once
// Shared steps of opening a client connection: resolve, TCP connect and TLS handshake,
// each with a deadline, and error texts that name the peer.

#include "platform/net/tls.hpp"
#include "platform/net/url.hpp"
#include "platform/result/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <chrono>
#include <string>

namespace platform::net::detail {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

std::string peer_text(const Url& url);
std::string error_text(const boost::system::error_code& ec);

boost::asio::awaitable<Result<void>> connect_tcp(PlainStream& stream, const Url& url,
                                                 std::chrono::milliseconds timeout);
boost::asio::awaitable<Result<void>> connect_tls(TlsStream& stream, const Url& url,
                                                 std::chrono::milliseconds timeout);

}  // namespace platform::net::detail
