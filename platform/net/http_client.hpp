#pragma once
// HTTP/1.1 client over TCP or TLS with keep-alive reuse per host. Plain http:// is refused
// unless the host is loopback. One client is shared by every task that talks to a peer;
// each request holds its own connection, idle ones wait in a small per-host pool.

#include "platform/net/tls.hpp"
#include "platform/result/result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "POST";  // "GET" or "POST"
    std::string url;
    std::string body;
    std::string content_type = "application/json";
    Headers headers;  // extra headers, sent in this order
};

struct HttpResponse {
    unsigned status = 0;
    std::string body;
    Headers headers;

    bool success() const { return status >= 200 && status <= 299; }
};

// The wait a "Retry-After" header asks for, when it gives one in seconds (an HTTP date
// is not read). Absurdly long values are held to a day.
std::optional<std::chrono::milliseconds> retry_after(const HttpResponse& response);

struct HttpOptions {
    TlsTrust trust;
    std::chrono::milliseconds connect_timeout{10'000};  // resolve, connect and TLS handshake each
    std::chrono::milliseconds request_timeout{30'000};  // writing the request and reading the reply
    std::size_t max_idle_per_host = 4;
    std::size_t body_limit = 64 * 1024 * 1024;
};

class HttpClient {
public:
    static Result<std::shared_ptr<HttpClient>> create(boost::asio::any_io_executor executor,
                                                      HttpOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Any HTTP status is a success here; transport failures (connect, TLS, time-out,
    // malformed reply) are errors whose text names the peer.
    boost::asio::awaitable<Result<HttpResponse>> send(HttpRequest request);
    boost::asio::awaitable<Result<HttpResponse>> post_json(std::string url, std::string body);

    class Connection;  // one open connection (plain or TLS)

private:
    HttpClient(boost::asio::any_io_executor executor, HttpOptions options, TlsContext tls);

    std::unique_ptr<Connection> take_idle(const std::string& key);
    void give_back(const std::string& key, std::unique_ptr<Connection> connection);

    boost::asio::any_io_executor executor_;
    HttpOptions options_;
    TlsContext tls_;
    std::mutex pool_mutex_;
    std::map<std::string, std::vector<std::unique_ptr<Connection>>> idle_;
};

}  // namespace platform::net
