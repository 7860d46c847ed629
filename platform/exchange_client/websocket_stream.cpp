#include "platform/exchange_client/websocket_stream.hpp"

#include "platform/exchange_client/detail/item_queue.hpp"
#include "platform/net/websocket_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::exchange_client {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kPing = R"({"method":"ping"})";

// Everything below `strand-only` is touched on the strand alone: by the run loop, the
// reader, and the closures that subscribe() and stop() post there.
struct State {
    State(asio::any_io_executor executor, std::string url_, net::WsOptions ws_, StreamOptions options_)
        : strand(asio::make_strand(executor)), url(std::move(url_)), ws(std::move(ws_)),
          options(options_), items(executor), wake(strand) {}

    asio::strand<asio::any_io_executor> strand;
    const std::string url;
    const net::WsOptions ws;
    const StreamOptions options;
    detail::ItemQueue<StreamItem> items;

    // strand-only
    asio::steady_timer wake;
    std::vector<std::string> subscriptions;
    bool stopped = false;
    bool reader_done = true;
    std::unique_ptr<net::WebSocketConnection> connection;
};

asio::awaitable<void> sleep_until_woken(State& state, Clock::time_point deadline) {
    state.wake.expires_at(deadline);
    co_await state.wake.async_wait(use_tuple);
}

asio::awaitable<void> read_frames(std::shared_ptr<State> state) {
    bool first = true;
    for (;;) {
        auto frame = co_await state->connection->read();
        if (!frame) co_return;
        using Kind = net::WsFrame::Kind;
        if (frame->kind == Kind::Close || frame->kind == Kind::End) co_return;
        if (frame->kind != Kind::Text) continue;
        const bool skip = first && !nlohmann::json::accept(frame->payload);
        first = false;
        if (!skip) state->items.push(Message{std::move(frame->payload)});
    }
}

// Sends the subscriptions not yet sent on this connection and the heartbeat, until the
// reader ends, a send fails or the stream is stopped.
asio::awaitable<void> write_frames(State& state) {
    std::size_t sent = 0;
    auto next_ping = Clock::now() + state.options.heartbeat_interval;
    for (;;) {
        if (state.stopped || state.reader_done) co_return;
        if (sent < state.subscriptions.size()) {
            if (!co_await state.connection->send_text(state.subscriptions[sent])) co_return;
            ++sent;
            continue;
        }
        if (Clock::now() >= next_ping) {
            if (!co_await state.connection->send_text(std::string(kPing))) co_return;
            next_ping = Clock::now() + state.options.heartbeat_interval;
            continue;
        }
        co_await sleep_until_woken(state, next_ping);
    }
}

asio::awaitable<void> run(std::shared_ptr<State> state) {
    auto retry_delay = state->options.retry_delay_first;
    while (!state->stopped) {
        auto opened = co_await net::WebSocketConnection::connect(state->url, state->ws);
        if (state->stopped) break;
        if (!opened) {
            co_await sleep_until_woken(*state, Clock::now() + retry_delay);
            retry_delay = std::min(retry_delay * 2, state->options.retry_delay_max);
            continue;
        }
        retry_delay = state->options.retry_delay_first;
        state->connection = std::move(opened).value();
        state->reader_done = false;
        state->items.push(Connected{});
        asio::co_spawn(state->strand, read_frames(state), asio::bind_executor(state->strand, [state](std::exception_ptr) {
                           state->reader_done = true;
                           state->wake.cancel();
                       }));
        co_await write_frames(*state);
        if (state->stopped && !state->reader_done) {
            co_await state->connection->close();
        }
        state->connection->abort();
        while (!state->reader_done) co_await sleep_until_woken(*state, Clock::time_point::max());
        state->connection.reset();
        if (!state->stopped) state->items.push(Disconnected{});
    }
    state->items.push(End{});
    state->items.close();
}

class LiveStream final : public SubscriptionStream {
public:
    explicit LiveStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~LiveStream() override { stop(); }

    void subscribe(nlohmann::ordered_json subscription) override {
        asio::post(state_->strand, [state = state_, text = subscribe_text(subscription)]() mutable {
            state->subscriptions.push_back(std::move(text));
            state->wake.cancel();
        });
    }

    asio::awaitable<StreamItem> next() override {
        if (ended_) co_return End{};
        auto item = co_await state_->items.pop();
        if (!item || std::holds_alternative<End>(*item)) {
            ended_ = true;
            co_return End{};
        }
        co_return std::move(*item);
    }

    void stop() override {
        asio::post(state_->strand, [state = state_] {
            state->stopped = true;
            state->wake.cancel();
        });
    }

private:
    std::shared_ptr<State> state_;
    bool ended_ = false;
};

}  // namespace

std::shared_ptr<SubscriptionStream> open_subscription_stream(asio::any_io_executor executor, const Endpoints& endpoints,
                                                             StreamOptions options) {
    net::WsOptions ws;
    ws.trust = endpoints.trust;
    ws.connect_timeout = options.connect_timeout;
    auto state = std::make_shared<State>(executor, endpoints.ws_url, std::move(ws), options);
    asio::co_spawn(state->strand, run(state), asio::detached);
    return std::make_shared<LiveStream>(std::move(state));
}

}  // namespace platform::exchange_client
