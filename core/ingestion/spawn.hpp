#pragma once
// Starts the three tasks that feed one engine: the 100 ms timer, the market and account-order
// stream, and the account-equity reader. Each runs on a strand of its own and ends by itself
// once it finds the engine's event channel closed; the returned handle ends all three at once,
// wherever they wait, and closes their connections.

#include "core/ingestion/candle_backfill.hpp"
#include "core/ingestion/events.hpp"
#include "platform/crypto/address.hpp"
#include "platform/exchange_client/exchange_client.hpp"
#include "platform/exchange_client/liveness.hpp"
#include "platform/runtime/channel.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brackwater::ingestion {

// The feeders of one engine; dropping the handle cancels them.
class FeedTasks {
public:
    FeedTasks() = default;
    FeedTasks(FeedTasks&&) noexcept = default;
    FeedTasks& operator=(FeedTasks&& other) noexcept;
    FeedTasks(const FeedTasks&) = delete;
    FeedTasks& operator=(const FeedTasks&) = delete;
    ~FeedTasks() { cancel(); }

    void add(std::function<void()> cancel) { cancels_.push_back(std::move(cancel)); }
    // Cancels every task not yet cancelled; returns without waiting for them to end.
    void cancel();

private:
    std::vector<std::function<void()>> cancels_;
};

// `account` is the data-query address. The WebSocket endpoint is the client's when the client
// serves the flagged network, else the network's default. `liveness` bounds the quiet of both
// WebSocket connections; both open their connections within `ws_opens`, the allowance the
// application's streams share. `warmed`: the last candle of each interval the engine's warm-up
// took; the market stream sends every later one.
[[nodiscard]] FeedTasks spawn(const boost::asio::any_io_executor& executor,
                              platform::runtime::Sender<EngineEvent> events, platform::crypto::Address account,
                              std::shared_ptr<platform::exchange_client::ExchangeClient> client, std::string coin,
                              bool is_testnet, const platform::exchange_client::Liveness& liveness,
                              std::shared_ptr<platform::runtime::RateWindow> ws_opens, const CandleMarks& warmed);

}  // namespace brackwater::ingestion
