/*
 * Starts the tasks that feed one engine and returns the handle that cancels them. spawn builds
 * each coroutine and passes it to start_feeder, which runs it on its own strand and returns a
 * closure for FeedTasks to keep. Cancelling calls those closures, and an exception that ends a
 * task goes to log_task_end. The tasks send into the same event channel, and the market stream and
 * the equity dialer share one allowance of new connections.
 */
#include "core/ingestion/spawn.hpp"

#include "core/ingestion/candle_backfill.hpp"
#include "core/ingestion/equity_reader.hpp"
#include "core/ingestion/timer.hpp"
#include "core/ingestion/websocket_reader.hpp"
#include "platform/log/log.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <exception>

namespace brackwater::ingestion {
namespace {

namespace asio = boost::asio;
namespace ec = platform::exchange_client;

// A task that stops on an exception other than its cancellation (only a wall clock before the
// epoch) says so in its log. Cancelled inside `a || b`, both branches may fail at once, and the
// cancellation then comes wrapped as the first of "multiple exceptions".
void log_task_end(std::string_view target, const std::exception_ptr& error) {
    try {
        // Rethrowing is how the type behind an exception_ptr is found. The handler for
        // std::exception has to stay below the two more specific ones, or it would catch theirs
        // and log plain cancellations as errors.
        std::rethrow_exception(error);
    } catch (const asio::multiple_exceptions& e) {
        // Looks at the first exception again through the same handlers, so a wrapped cancellation
        // stays as quiet as a bare one.
        log_task_end(target, e.first_exception());
    } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) platform::log::error(target, e.what());
    } catch (const std::exception& e) {
        platform::log::error(target, e.what());
    } catch (...) {
        platform::log::error(target, "task stopped by an unknown exception");
    }
}

// Starts `task` on a strand of its own, where its cancellation is emitted too. Returns what
// cancels it.
std::function<void()> start_feeder(const asio::any_io_executor& executor, asio::awaitable<void> task,
                                   std::string_view target) {
    auto strand = asio::make_strand(executor);
    // Shared by the completion handler and the returned closure, so the slot lives as long as the
    // task and a cancel after the task has ended still finds its signal. `target` is only a view,
    // so its text must outlive the task, as the string literals passed by spawn do.
    auto signal = std::make_shared<asio::cancellation_signal>();
    asio::co_spawn(strand, std::move(task),
                   asio::bind_cancellation_slot(signal->slot(), [target, signal](std::exception_ptr error) {
                       if (error) log_task_end(target, error);
                   }));
    return [strand, signal] {
        // A cancellation signal is not thread-safe; posting to the task's strand keeps the emit
        // from running alongside the task. `terminal` is the kind a co_spawned coroutine responds
        // to by default.
        asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
    };
}

ec::Endpoints endpoints_for_flag(const ec::ExchangeClient& client, bool is_testnet) {
    const ec::Network network = is_testnet ? ec::Network::Testnet : ec::Network::Mainnet;
    return client.network() == network ? client.endpoints() : ec::endpoints_for(network);
}

}  // namespace

FeedTasks& FeedTasks::operator=(FeedTasks&& other) noexcept {
    // The tasks held so far are cancelled first, as overwriting their closures would leave them
    // running with nothing to stop them.
    cancel();
    cancels_ = std::move(other.cancels_);
    other.cancels_.clear();
    return *this;
}

void FeedTasks::cancel() {
    for (auto& cancel_task : cancels_) cancel_task();
    // Emptying the list makes a second call, such as the destructor's, do nothing.
    cancels_.clear();
}

FeedTasks spawn(const asio::any_io_executor& executor, platform::runtime::Sender<EngineEvent> events,
                platform::crypto::Address account, std::shared_ptr<ec::ExchangeClient> client, std::string coin,
                bool is_testnet, const ec::Liveness& liveness,
                std::shared_ptr<platform::runtime::RateWindow> ws_opens, const CandleMarks& warmed) {
    // Copied out before `client` is moved into the candle history below, after which the pointer
    // is empty.
    const ec::Endpoints endpoints = endpoints_for_flag(*client, is_testnet);
    FeedTasks tasks;

    // `events` is copied here and for the market stream, and moved only into the last task; moving
    // it earlier would leave the later tasks without a channel.
    tasks.add(start_feeder(executor, run_timer(events, TaskTime::system()), "brackwater::ingestion::timer"));

    ec::StreamOptions stream_options;
    stream_options.liveness = liveness;
    stream_options.opens = ws_opens;
    MarketFeed feed{std::make_shared<LiveStreamOpener>(executor, endpoints, stream_options),
                    std::make_shared<ExchangeCandleHistory>(std::move(client)), warmed};
    tasks.add(start_feeder(executor,
                           run_websocket(coin, events, account, std::move(feed), TaskTime::system()),
                           "brackwater::ingestion::websocket"));

    // The last use of `ws_opens`, so it can be moved; the stream options already hold their own
    // copy.
    auto dialer = std::make_shared<UrlDialer>(endpoints.ws_url, platform::net::WsOptions{endpoints.trust},
                                              std::move(ws_opens), TaskTime::system());
    const platform::net::WatchLimits limits{liveness.account_silence_limit, liveness.write_limit, std::nullopt};
    tasks.add(start_feeder(executor,
                           run_equity_ws(std::move(events), account, std::move(coin), std::move(dialer),
                                         TaskTime::system(), limits),
                           "brackwater::ingestion::equity_ws"));
    return tasks;
}

}  // namespace brackwater::ingestion
