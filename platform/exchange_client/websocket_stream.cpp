#include "platform/exchange_client/websocket_stream.hpp"

#include "platform/exchange_client/detail/item_queue.hpp"
#include "platform/log/log.hpp"
#include "platform/net/connection_watch.hpp"
#include "platform/net/websocket_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <optional>

namespace platform::exchange_client {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kPing = R"({"method":"ping"})";
constexpr std::string_view kTarget = "platform::exchange_client::websocket";

// Everything below `strand-only` is touched on the strand alone: by the run loop, the
// reader, the watch, and the closures that subscribe() and stop() post there.
struct State {
    State(asio::any_io_executor executor, std::string url_, net::WsOptions ws_, net::WatchLimits limits_,
          StreamOptions options_)
        : strand(asio::make_strand(executor)), url(std::move(url_)), ws(std::move(ws_)), limits(limits_),
          options(std::move(options_)), items(executor), wake(strand) {}

    asio::strand<asio::any_io_executor> strand;
    const std::string url;
    const net::WsOptions ws;
    const net::WatchLimits limits;
    const StreamOptions options;
    detail::ItemQueue<StreamItem> items;
    // The reader's acceptances, handed to the strand by at most one post at a time: a busy
    // market accepts hundreds of messages a second, and the latest one says all that counts.
    std::atomic<std::uint64_t> accepted_connection{0};
    std::atomic<bool> acceptance_posted{false};

    // strand-only
    asio::steady_timer wake;  // never expires: cancelled to wake the writer or a retry pause
    std::vector<std::string> subscriptions;
    bool stopped = false;
    bool reader_done = true;
    bool heartbeat_due = false;
    std::uint64_t connection_number = 0;  // of the current connection, counted from 1
    // When the reader accepted the current connection's first and latest data.
    std::optional<std::chrono::steady_clock::time_point> first_data;
    std::optional<std::chrono::steady_clock::time_point> last_data;
    std::unique_ptr<net::WebSocketConnection> connection;
    std::optional<net::ConnectionWatch> watch;
};

asio::awaitable<void> wait_for_wake(State& state) {
    state.wake.expires_at(asio::steady_timer::time_point::max());
    co_await state.wake.async_wait(use_tuple);
}

// Waits `delay`, or less when the stream is stopped.
asio::awaitable<void> pause(State& state, std::chrono::milliseconds delay) {
    const auto until = state.options.clock->steady_now() + delay;
    while (!state.stopped) {
        const auto now = state.options.clock->steady_now();
        if (now >= until) co_return;
        co_await (state.options.sleeper->sleep(until - now) || wait_for_wake(state));
    }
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
        if (skip) continue;
        state->items.push(Message{std::move(frame->payload)});
    }
}

// Sends the subscriptions not yet sent on this connection and the heartbeat when due, until
// the reader ends, a send fails or the stream is stopped.
asio::awaitable<void> write_frames(State& state) {
    std::size_t sent = 0;
    for (;;) {
        if (state.stopped || state.reader_done) co_return;
        std::string text;
        if (sent < state.subscriptions.size()) {
            text = state.subscriptions[sent++];
        } else if (state.heartbeat_due) {
            state.heartbeat_due = false;
            text = kPing;
        } else {
            co_await wait_for_wake(state);
            continue;
        }
        state.watch->write_begun();
        const auto written = co_await state.connection->send_text(std::move(text));
        state.watch->write_ended();
        if (!written) co_return;
    }
}

asio::awaitable<void> watch_connection(State& state) {
    const net::ConnectionLoss loss = co_await state.watch->run(*state.connection, [&state] {
        state.heartbeat_due = true;
        state.wake.cancel();
    });
    if (loss.kind == net::ConnectionLoss::Kind::silence) {
        log::warn(kTarget, "WebSocket connection silent, replacing it",
                  {{"url", state.url}, {"silent_ms", loss.lasted.count()}});
    } else {
        log::warn(kTarget, "WebSocket write stalled, replacing the connection",
                  {{"url", state.url}, {"stalled_ms", loss.lasted.count()}});
    }
}

// One connection from its start to the end of its reader.
asio::awaitable<void> serve_connection(std::shared_ptr<State> state) {
    state->reader_done = false;
    state->heartbeat_due = false;
    state->first_data.reset();
    state->last_data.reset();
    ++state->connection_number;
    state->watch.emplace(*state->options.clock, *state->options.sleeper, state->limits);
    state->items.push(Connected{});
    asio::co_spawn(state->strand, read_frames(state), asio::bind_executor(state->strand, [state](std::exception_ptr) {
                       state->reader_done = true;
                       state->wake.cancel();
                   }));
    co_await (write_frames(*state) || watch_connection(*state));
    if (state->stopped && !state->reader_done) {
        co_await state->connection->close();
    }
    state->connection->abort();
    while (!state->reader_done) co_await wait_for_wake(*state);
    state->watch.reset();
    state->connection.reset();
}

asio::awaitable<void> wait_for_stop(State& state) {
    while (!state.stopped) co_await wait_for_wake(state);
}

// A connection being opened when the stream is stopped is abandoned at once, whatever step it
// is in: the cancellation closes its socket.
asio::awaitable<std::optional<Result<std::unique_ptr<net::WebSocketConnection>>>> open_connection(State& state) {
    auto opened = co_await (net::WebSocketConnection::connect(state.url, state.ws) || wait_for_stop(state));
    if (opened.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(opened));
}

// Takes a place in the allowance of new connections the application's streams share, waiting
// for one when it is spent (or until the stream is stopped). The stream's first connection,
// opened at a user's start or switch rather than in a storm, takes a free place but never waits.
asio::awaitable<void> wait_for_allowance(State& state, bool first) {
    if (!state.options.opens) co_return;
    while (!state.stopped) {
        const auto wait = state.options.opens->take(state.options.clock->steady_now(), state.options.opens_kept_free);
        if (wait == std::chrono::steady_clock::duration::zero() || first) co_return;
        co_await pause(state, std::chrono::ceil<std::chrono::milliseconds>(wait));
    }
}

// Whether the connection just lost worked: its reader accepted data over `steady_after`.
bool worked(const State& state) {
    return state.first_data && *state.last_data - *state.first_data >= state.options.steady_after;
}

asio::awaitable<void> run(std::shared_ptr<State> state) {
    auto retry_delay = state->options.retry_delay_first;
    for (bool first = true; !state->stopped; first = false) {
        co_await wait_for_allowance(*state, first);
        if (state->stopped) break;
        auto opened = co_await open_connection(*state);
        if (state->stopped || !opened) break;
        if (auto& connection = *opened) {
            state->connection = std::move(connection).value();
            co_await serve_connection(state);
            if (state->stopped) break;
            state->items.push(Disconnected{});
            // A peer that ends every connection before its data has kept coming for a while
            // (with an error message, or after one message, say) gets no quicker reconnects
            // than one that refuses them.
            if (worked(*state)) {
                retry_delay = state->options.retry_delay_first;
                continue;
            }
        }
        co_await pause(*state, retry_delay);
        retry_delay = std::min(retry_delay * 2, state->options.retry_delay_max);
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
        // Each connection's messages follow its Connected: so the reader knows which one a
        // message came by.
        if (std::holds_alternative<Connected>(*item)) ++reading_connection_;
        co_return std::move(*item);
    }

    void accepted() override {
        state_->accepted_connection.store(reading_connection_);
        if (state_->acceptance_posted.exchange(true)) return;
        asio::post(state_->strand, [state = state_] {
            state->acceptance_posted.store(false);  // before the load: a later acceptance posts again
            const std::uint64_t number = state->accepted_connection.load();
            if (number != state->connection_number || !state->watch) return;  // an earlier connection's
            state->watch->heard();
            const auto now = state->options.clock->steady_now();
            if (!state->first_data) state->first_data = now;
            state->last_data = now;
        });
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
    std::uint64_t reading_connection_ = 0;  // the connection of the reader's latest message
};

}  // namespace

std::shared_ptr<SubscriptionStream> open_subscription_stream(asio::any_io_executor executor, const Endpoints& endpoints,
                                                             StreamOptions options) {
    net::WsOptions ws;
    ws.trust = endpoints.trust;
    ws.connect_timeout = options.connect_timeout;
    const net::WatchLimits limits{options.liveness.silence_limit, options.liveness.write_limit,
                                  options.liveness.heartbeat};
    if (!options.clock) options.clock = std::make_shared<runtime::SystemClock>();
    if (!options.sleeper) options.sleeper = std::make_shared<runtime::TimerSleeper>();
    auto state = std::make_shared<State>(executor, endpoints.ws_url, std::move(ws), limits, std::move(options));
    asio::co_spawn(state->strand, run(state), asio::detached);
    return std::make_shared<LiveStream>(std::move(state));
}

}  // namespace platform::exchange_client
