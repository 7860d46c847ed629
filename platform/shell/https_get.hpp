#pragma once
// A streaming HTTPS GET for the updater: the body arrives in pieces so that a download can
// report progress. TLS peer and host-name verification are always on; redirects to other
// https URLs are followed.

#include "platform/net/tls.hpp"
#include "platform/result/result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform::shell {

struct HttpsGetOptions {
    std::chrono::milliseconds timeout{30'000};  // per connection step and per read
    std::size_t body_limit = 512 * 1024 * 1024;
    int max_redirects = 5;
    // Called once the final response's headers are in, with its Content-Length if any.
    std::function<void(std::optional<std::uint64_t>)> on_start;
    // Called with the size of every piece of body received.
    std::function<void(std::size_t)> on_chunk;
};

struct HttpsGetResponse {
    unsigned status = 0;
    std::string body;
};

boost::asio::awaitable<Result<HttpsGetResponse>> https_get(boost::asio::any_io_executor executor,
                                                           net::TlsContext tls, std::string url,
                                                           HttpsGetOptions options);

}  // namespace platform::shell
