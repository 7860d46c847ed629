/*
 * Sends HTTP/1.1 requests and reuses open connections between them. A call to send checks the URL,
 * builds the message, takes an idle connection for that scheme, host and port or opens one, and
 * runs a single exchange on it. The flags of the Exchange then decide whether the connection goes
 * back to the pool and whether a failed request may be tried again. During an exchange the
 * connection belongs to that call alone, so the mutex guards just the idle map and is not held
 * across a co_await.
 */
#include "platform/net/http_client.hpp"

#include "platform/net/detail/connect.hpp"
#include "platform/net/url.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <charconv>

namespace platform::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

// Outcome of one attempt. Both flags start false, so a path that sets neither causes no reuse and
// no retry.
struct Exchange {
    Result<HttpResponse> response;
    bool reusable = false;
    bool nothing_received = false;  // the peer closed before any reply byte: a stale keep-alive
};

// True for codes that mean the peer closed or reset the connection. A time-out is not among them,
// so a request to a slow peer is not repeated.
bool stale_close(const boost::system::error_code& ec) {
    return ec == http::error::end_of_stream || ec == asio::error::eof ||
           ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
           ec == asio::ssl::error::stream_truncated;
}

}  // namespace

// Hides whether the stream is plain or TLS, so that both kinds can share one pool and one request
// path.
class HttpClient::Connection {
public:
    virtual ~Connection() = default;
    virtual asio::awaitable<Exchange> round_trip(http::request<http::string_body>& request,
                                                 const HttpOptions& options, const Url& url) = 0;
};

namespace {

template <class Stream>
class StreamConnection final : public HttpClient::Connection {
public:
    template <class... Args>
    explicit StreamConnection(Args&&... args) : stream_(std::forward<Args>(args)...) {}

    Stream& stream() { return stream_; }

    asio::awaitable<Exchange> round_trip(http::request<http::string_body>& request,
                                         const HttpOptions& options, const Url& url) override {
        Exchange out{Error{""}};
        // A single deadline spans the write and the read, as it is not set again in between: with
        // 30 s, a write that takes 20 s leaves 10 s for the reply.
        beast::get_lowest_layer(stream_).expires_after(options.request_timeout);
        auto [write_ec, written] = co_await http::async_write(stream_, request, use_tuple);
        (void)written;
        if (write_ec) {
            out.nothing_received = stale_close(write_ec);
            out.response = Error{"HTTP request to " + detail::peer_text(url) + ": " + detail::error_text(write_ec)};
            co_return out;
        }
        http::response_parser<http::string_body> parser;
        // Replaces the parser's built-in limit and must come before the read; a longer body ends
        // the read with an error.
        parser.body_limit(options.body_limit);
        auto [read_ec, read] = co_await http::async_read(stream_, buffer_, parser, use_tuple);
        if (read_ec) {
            // A close with zero bytes read marks a reply that never began. A close partway through
            // leaves the flag false, so the error goes to the caller.
            out.nothing_received = read == 0 && stale_close(read_ec);
            const bool timed_out = read_ec == beast::error::timeout;
            out.response = Error{"HTTP reply from " + detail::peer_text(url) + ": " +
                                 (timed_out ? std::string("timed out") : detail::error_text(read_ec))};
            co_return out;
        }
        // Without this the request's deadline would stay on the stream while it sits idle in the
        // pool.
        beast::get_lowest_layer(stream_).expires_never();
        auto message = parser.release();
        HttpResponse response;
        response.status = message.result_int();
        for (const auto& field : message) {
            response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        // For HTTP/1.1 this is true unless the reply says "Connection: close"; HTTP/1.0 must ask
        // for keep-alive explicitly.
        out.reusable = message.keep_alive();
        response.body = std::move(message.body());
        out.response = std::move(response);
        co_return out;
    }

private:
    Stream stream_;
    // Kept with the stream because a read may take in bytes beyond the current reply, and those
    // belong to the next read on this connection.
    beast::flat_buffer buffer_;
};

using PlainConnection = StreamConnection<detail::PlainStream>;
using TlsConnection = StreamConnection<detail::TlsStream>;

std::string pool_key(const Url& url) {
    return url.scheme + "://" + url.host + ":" + std::to_string(url.port);
}

}  // namespace

// The TLS context is built up front, so a bad CA file fails here and not at the first request.
Result<std::shared_ptr<HttpClient>> HttpClient::create(asio::any_io_executor executor, HttpOptions options) {
    auto tls = make_client_tls_context(options.trust);
    if (!tls) return tls.error();
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(executor), std::move(options), *tls));
}

// The first Retry-After header decides. "120" gives 120 s and "100000" is held to 86400 s, while
// "1.5", a date or an empty value gives no wait, because the whole text must be digits.
std::optional<std::chrono::milliseconds> retry_after(const HttpResponse& response) {
    constexpr std::uint64_t kDaySeconds = 24 * 60 * 60;
    for (const auto& [name, value] : response.headers) {
        if (!beast::iequals(name, "Retry-After")) continue;
        std::string_view text = value;
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
        std::uint64_t seconds = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (text.empty() || end != text.data() + text.size()) return std::nullopt;
        // On overflow from_chars leaves seconds at 0 but still moves end past the digits, so the
        // check above passes; without the test of ec a huge value would become no wait at all.
        if (ec == std::errc::result_out_of_range || seconds > kDaySeconds) seconds = kDaySeconds;
        return std::chrono::seconds(seconds);
    }
    return std::nullopt;
}

HttpClient::HttpClient(asio::any_io_executor executor, HttpOptions options, TlsContext tls)
    : executor_(std::move(executor)), options_(std::move(options)), tls_(std::move(tls)) {}

// Defined here because destroying the pool needs the complete Connection type.
HttpClient::~HttpClient() = default;

// Hands over the connection returned most recently, or null when none is idle.
std::unique_ptr<HttpClient::Connection> HttpClient::take_idle(const std::string& key) {
    std::lock_guard lock(pool_mutex_);
    auto found = idle_.find(key);
    if (found == idle_.end() || found->second.empty()) return nullptr;
    auto connection = std::move(found->second.back());
    found->second.pop_back();
    return connection;
}

// When the pool for this key is full, the connection is destroyed on return, which closes it. A
// limit of 0 turns reuse off.
void HttpClient::give_back(const std::string& key, std::unique_ptr<Connection> connection) {
    std::lock_guard lock(pool_mutex_);
    auto& idle = idle_[key];
    if (idle.size() < options_.max_idle_per_host) idle.push_back(std::move(connection));
}

asio::awaitable<Result<HttpResponse>> HttpClient::post_json(std::string url, std::string body) {
    HttpRequest request;
    request.url = std::move(url);
    request.body = std::move(body);
    co_return co_await send(std::move(request));
}

asio::awaitable<Result<HttpResponse>> HttpClient::send(HttpRequest request) {
    auto parsed = parse_url(request.url);
    if (!parsed) co_return parsed.error();
    const Url& url = *parsed;
    if (url.scheme != "http" && url.scheme != "https") co_return Error{"not an HTTP URL: " + request.url};
    if (auto allowed = require_secure_or_loopback(url); !allowed) co_return allowed.error();

    const auto verb = http::string_to_verb(request.method);
    if (verb == http::verb::unknown) co_return Error{"unknown HTTP method " + request.method};
    http::request<http::string_body> message{verb, url.target, 11};
    message.set(http::field::host, url.host_header());
    message.set(http::field::user_agent, "tarnwell");
    message.keep_alive(true);
    for (const auto& [name, value] : request.headers) message.insert(name, value);
    // A GET without a body skips this block and carries no content headers. Otherwise the body
    // must be in place before prepare_payload, which derives Content-Length from it, and
    // content_type replaces any Content-Type among the extra headers.
    if (verb != http::verb::get || !request.body.empty()) {
        message.set(http::field::content_type, request.content_type);
        message.body() = std::move(request.body);
        message.prepare_payload();
    }

    const std::string key = pool_key(url);
    // A pooled connection may have been closed by the peer while idle; such a failure
    // before any reply byte is retried once on a fresh connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto connection = take_idle(key);
        // Recorded before a new connection fills the pointer, since the retry test below depends
        // on where it came from.
        const bool reused = connection != nullptr;
        if (!connection) {
            if (url.secure()) {
                auto fresh = std::make_unique<TlsConnection>(executor_, *tls_);
                auto opened = co_await detail::connect_tls(fresh->stream(), url, options_.connect_timeout);
                if (!opened) co_return opened.error();
                connection = std::move(fresh);
            } else {
                auto fresh = std::make_unique<PlainConnection>(executor_);
                auto opened = co_await detail::connect_tcp(fresh->stream(), url, options_.connect_timeout);
                if (!opened) co_return opened.error();
                connection = std::move(fresh);
            }
        }
        auto exchange = co_await connection->round_trip(message, options_, url);
        if (exchange.response.ok()) {
            if (exchange.reusable) give_back(key, std::move(connection));
            co_return std::move(exchange.response);
        }
        // A failure on a newly opened connection goes to the caller at once, even if no byte
        // arrived.
        if (!(reused && exchange.nothing_received)) co_return std::move(exchange.response);
    }
    co_return Error{"HTTP request to " + detail::peer_text(url) + ": connection closed"};
}

}  // namespace platform::net
