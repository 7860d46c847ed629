/*
 * Passes the page's POST requests on to the peers that the endpoint settings name, and hands their
 * answers back as page responses. The function from route() picks the peer by path and starts a
 * coroutine on the io_context, which one thread of Impl runs, so the caller does not wait for the
 * network.
 */
#include "tests/e2e/driven/page_peers.hpp"

#include "app/settings/endpoints.hpp"
#include "platform/net/http_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <regex>
#include <thread>

namespace e2e {
namespace {

using platform::shell::AssetResponse;

AssetResponse plain(int status, std::string text) {
    return AssetResponse{status, "text/plain; charset=utf-8", {}, std::move(text)};
}

// The peer URL a page path stands for, or nothing for a path no peer answers.
std::optional<std::string> peer_url(const std::string& path) {
    const auto settings = tarnwell::settings::endpoints();
    static const std::regex exchange(R"(^/fake-exchange/(mainnet|testnet)(/(info|exchange))$)");
    static const std::regex rpc(R"(^/fake-rpc/(\d+)$)");
    std::smatch match;
    // The second group keeps its slash: "/fake-exchange/testnet/info" becomes the testnet address
    // followed by "/info".
    if (std::regex_match(path, match, exchange))
        return (match[1] == "mainnet" ? settings.exchange_mainnet_http : settings.exchange_testnet_http) +
               match[2].str();
    // Only the two chain numbers below have a peer; another number matches the pattern but falls
    // through to nothing.
    if (std::regex_match(path, match, rpc)) {
        if (match[1] == "42161") return settings.rpc_mainnet;
        if (match[1] == "421614") return settings.rpc_testnet;
    }
    return std::nullopt;
}

}  // namespace

struct PagePeers::Impl {
    boost::asio::io_context io;
    // Keeps io.run() from returning while no request is under way.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::shared_ptr<platform::net::HttpClient> client;
    // Declared last, so that the members it works with exist before the thread starts.
    std::thread thread{[this] { io.run(); }};

    ~Impl() {
        // The thread must be joined before the members go: it still uses io, and destroying a
        // joinable std::thread ends the process.
        work.reset();
        io.stop();
        thread.join();
    }
};

PagePeers::PagePeers() : impl_(std::make_unique<Impl>()) {
    auto client = platform::net::HttpClient::create(impl_->io.get_executor());
    // If no client could be made, the pointer stays null and route() answers 404.
    if (client) impl_->client = *client;
}

PagePeers::~PagePeers() = default;

platform::shell::PageRoute PagePeers::route() {
    // Holds a plain pointer to Impl, so the PagePeers object must outlive the returned function.
    return [impl = impl_.get()](platform::shell::PageRequest request, std::function<void(AssetResponse)> reply) {
        const auto url = peer_url(request.path);
        if (!url || request.method != "POST" || !impl->client) {
            reply(plain(404, "no peer at " + request.path));
            return;
        }
        // Captures nothing and takes everything as parameters, which the coroutine keeps in its
        // own frame; captures would be gone with the lambda once the handler returns.
        auto forward = [](std::shared_ptr<platform::net::HttpClient> client, std::string to, std::string body,
                          std::function<void(AssetResponse)> reply) -> boost::asio::awaitable<void> {
            auto answer = co_await client->post_json(std::move(to), std::move(body));
            // 502 stands for a request that got no answer; an error status sent by the peer itself
            // is passed on unchanged below.
            if (!answer) {
                reply(plain(502, answer.message()));
                co_return;
            }
            std::string type = "application/json";
            for (const auto& [name, value] : answer->headers)
                if (name == "Content-Type" || name == "content-type") type = value;
            reply(AssetResponse{static_cast<int>(answer->status), type, {}, std::move(answer->body)});
        };
        boost::asio::co_spawn(impl->io, forward(impl->client, *url, std::move(request.body), std::move(reply)),
                              boost::asio::detached);
    };
}

}  // namespace e2e
