/*
 * Delivers fill notifications over HTTP without making the caller wait for the network. The notify
 * methods format a message and try to put it on a bounded queue; a coroutine started by from_env
 * takes messages off that queue and posts them one at a time. The two sides share only the
 * channel, so a failed delivery shows up as a log warning and is not reported back to the caller.
 */
#include "core/notify/notifier.hpp"

#include "platform/env/environment.hpp"
#include "platform/log/log.hpp"
#include "platform/net/url.hpp"
#include "platform/runtime/join_handle.hpp"
#include "platform/text/utf8.hpp"

#include <boost/asio/this_coro.hpp>

#include <cctype>
#include <memory>
#include <utility>

namespace brackwater::notify {
namespace {

namespace log = platform::log;
namespace net = platform::net;
constexpr std::string_view kTarget = "brackwater::notify";

// The explicit length 3 keeps the NUL in the searched set; built from the bare literal, the view
// would end before it. CR or LF inside a value would end the header line early and let the rest be
// read as further headers.
bool safe_header_value(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Plain http passes only for a loopback host, since the request carries the bearer token and would
// otherwise cross the network unencrypted.
platform::Result<void> check_service_url(const std::string& url) {
    auto parsed = net::parse_url(url);
    if (!parsed) return parsed.error();
    if (parsed->scheme != "https" && !(parsed->scheme == "http" && net::is_loopback_host(parsed->host))) {
        return platform::Error{"notification service must be reached over https"};
    }
    return {};
}

platform::Result<net::HttpRequest> build_request(const std::string& url, const std::string& token,
                                                 const Notification& message) {
    // Header names only in errors: the token must never reach a log line.
    if (!safe_header_value(token)) return platform::Error{"invalid header value: Authorization"};
    if (!safe_header_value(message.title)) return platform::Error{"invalid header value: Title"};
    net::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = message.body;
    request.content_type = "text/plain; charset=utf-8";
    request.headers = {{"Authorization", "Bearer " + token},
                       {"Title", message.title},
                       {"Priority", std::to_string(message.priority)}};
    return request;
}

}  // namespace

// Adds a slash only where the base lacks one: "base" and "base/" with topic "t" both give
// "base/t".
std::string topic_url(std::string_view base_url, std::string_view topic) {
    std::string url(base_url);
    if (url.empty() || url.back() != '/') url += '/';
    url += topic;
    return url;
}

std::optional<Notifier> Notifier::from_env(std::string_view coin, const boost::asio::any_io_executor& executor,
                                           const NotifierSettings& settings) {
    // A token that is not UTF-8 counts as unset.
    std::optional<std::string> token = platform::env::get("NTFY_TOKEN");
    // Returning here, before the channel and the coroutine exist, means that without a usable
    // token nothing is started.
    if (!token || !platform::text::is_valid_utf8(*token)) return std::nullopt;
    std::string topic;
    if (auto configured = platform::env::get("NTFY_TOPIC")) {
        topic = std::move(*configured);
    } else {
        // The coin in lower case completes the default topic, so "BTC" gives "quorvane-btc". The
        // cast to unsigned char is needed because tolower is undefined for negative char values.
        topic = "quorvane-";
        for (char c : coin) topic += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    platform::runtime::BoundedChannel<Notification> channel(kQueueSize);
    net::HttpOptions options;
    options.trust = settings.trust;
    // The coroutine takes the receiving end and the returned Notifier the sending end, so each end
    // has one owner.
    platform::runtime::spawn(executor, run_ntfy_sender(topic_url(settings.base_url, topic), std::move(*token),
                                                       std::move(channel.receiver), std::move(options)));
    log::info(kTarget, "ntfy notifier enabled", {{"topic", topic}});
    return Notifier(std::move(channel.sender));
}

void Notifier::notify_entry(std::string_view direction, double fill_price, double notional, std::string_view setup,
                            std::string_view coin) {
    Notification message = entry_notification(direction, fill_price, notional, setup, coin);
    enqueue(std::move(message.title), std::move(message.body), message.priority);
}

void Notifier::notify_exit(std::string_view direction, std::string_view setup, std::string_view coin,
                           double entry_price, double exit_price, double exit_notional, double result,
                           double equity) {
    Notification message =
        exit_notification(direction, setup, coin, entry_price, exit_price, exit_notional, result, equity);
    enqueue(std::move(message.title), std::move(message.body), message.priority);
}

void Notifier::enqueue(std::string title, std::string body, std::uint8_t priority) {
    Notification message{std::move(title), std::move(body), priority};
    // Any outcome but delivered drops the message after a warning; it is not queued again.
    if (queue_.try_send(std::move(message)) != platform::runtime::TrySendStatus::delivered) {
        log::warn(kTarget, "ntfy channel full, dropping notification");
    }
}

// The parameters are taken by value so that they live in the coroutine frame; references could
// dangle once from_env has returned.
boost::asio::awaitable<void> run_ntfy_sender(std::string url, std::string token,
                                             platform::runtime::Receiver<Notification> queue,
                                             net::HttpOptions http_options) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto client = net::HttpClient::create(executor, std::move(http_options));
    // The URL stays the same for the coroutine's whole life, so one check serves for every
    // message.
    const auto url_check = check_service_url(url);
    // An empty optional from recv ends the loop and the coroutine. Every failure below uses up its
    // message and goes on to the next, so even with a refused URL or no client the queue keeps
    // being emptied.
    while (std::optional<Notification> message = co_await queue.recv()) {
        if (!url_check) {
            log::warn(kTarget, "ntfy send error", {{"error", url_check.message()}});
            continue;
        }
        if (!client) {
            log::warn(kTarget, "ntfy send error", {{"error", client.message()}});
            continue;
        }
        auto request = build_request(url, token, *message);
        if (!request) {
            log::warn(kTarget, "ntfy send error", {{"error", request.message()}});
            continue;
        }
        // Awaiting the reply before the next recv keeps posts in queue order; meanwhile new
        // messages wait in the channel.
        auto reply = co_await (*client)->send(std::move(*request));
        if (!reply) {
            log::warn(kTarget, "ntfy send error", {{"error", reply.message()}});
        } else if (!reply->success()) {
            log::warn(kTarget, "ntfy request failed", {{"status", reply->status}});
        }
    }
}

}  // namespace brackwater::notify
