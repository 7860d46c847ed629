#pragma once
// Push notifications through an ntfy server. The engine holds the sending end of a 64-slot
// queue and never waits on it; a sender task of its own posts each message in order, one at a
// time, without retries. The access token goes only into the Authorization header.

#include "core/notify/notification.hpp"
#include "platform/net/http_client.hpp"
#include "platform/net/tls.hpp"
#include "platform/runtime/channel.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brackwater::notify {

struct NotifierSettings {
    // An ntfy server: https, or http on a loopback host only.
    std::string base_url = "https://ntfy.sh";
    platform::net::TlsTrust trust;
};

class Notifier {
public:
    static constexpr std::size_t kQueueSize = 64;

    // On when NTFY_TOKEN is set (even empty) and UTF-8; the topic is NTFY_TOPIC, else
    // "quorvane-<coin>" in lower case. Starts the sender task on `executor`.
    static std::optional<Notifier> from_env(std::string_view coin, const boost::asio::any_io_executor& executor,
                                            const NotifierSettings& settings = {});

    explicit Notifier(platform::runtime::Sender<Notification> queue) : queue_(std::move(queue)) {}

    void notify_entry(std::string_view direction, double fill_price, double notional, std::string_view setup,
                      std::string_view coin);
    void notify_exit(std::string_view direction, std::string_view setup, std::string_view coin, double entry_price,
                     double exit_price, double exit_notional, double result, double equity);
    // Never waits: a full queue or a gone sender drops the message with a WARN.
    void enqueue(std::string title, std::string body, std::uint8_t priority);

private:
    platform::runtime::Sender<Notification> queue_;
};

// "<base>/<topic>", without doubling a slash the base already ends with.
std::string topic_url(std::string_view base_url, std::string_view topic);

// Empties the queue until every sending end is gone and nothing is left.
boost::asio::awaitable<void> run_ntfy_sender(std::string url, std::string token,
                                             platform::runtime::Receiver<Notification> queue,
                                             platform::net::HttpOptions http_options);

}  // namespace brackwater::notify
