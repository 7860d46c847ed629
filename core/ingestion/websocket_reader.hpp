#pragma once
// The market and account-order feed: one exchange subscription stream, its messages mapped
// into engine events (each message that yields events reported to the stream as data), a
// candle backfill of what closed since the last candle of each interval after every
// reconnect, and a new stream after a growing delay (1 s doubling to 30 s, never reset)
// whenever a stream ends altogether. No candle reaches the engine twice.

#include "core/ingestion/candle_backfill.hpp"
#include "core/ingestion/events.hpp"
#include "core/ingestion/task_time.hpp"
#include "platform/crypto/address.hpp"
#include "platform/exchange_client/endpoints.hpp"
#include "platform/exchange_client/subscription_stream.hpp"
#include "platform/exchange_client/websocket_stream.hpp"
#include "platform/runtime/channel.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brackwater::ingestion {

// Opens a fresh subscription stream each time it is asked.
class StreamOpener {
public:
    virtual ~StreamOpener() = default;
    virtual std::shared_ptr<platform::exchange_client::SubscriptionStream> open() = 0;
};

// The exchange client's live stream on one endpoint.
class LiveStreamOpener final : public StreamOpener {
public:
    LiveStreamOpener(boost::asio::any_io_executor executor, platform::exchange_client::Endpoints endpoints,
                     platform::exchange_client::StreamOptions options = {})
        : executor_(std::move(executor)), endpoints_(std::move(endpoints)), options_(std::move(options)) {}
    std::shared_ptr<platform::exchange_client::SubscriptionStream> open() override;

private:
    boost::asio::any_io_executor executor_;
    platform::exchange_client::Endpoints endpoints_;
    platform::exchange_client::StreamOptions options_;
};

struct MarketFeed {
    std::shared_ptr<StreamOpener> streams;
    std::shared_ptr<CandleHistory> history;
    // The last candle of each interval the engine's warm-up took (0: none): the reader sends
    // each later one, and none of those.
    std::optional<CandleMarks> warmed;
};

// The ten subscriptions in the order they are made: the coin's trades, book, best bid and
// offer, asset context, candles of 1, 5, 15 and 30 minutes, then the account's fills and
// order updates (`user` is "0x" and 40 lower-case digits).
std::vector<nlohmann::ordered_json> market_subscriptions(std::string_view coin, std::string_view user);

// Runs until a send finds the engine gone (silently), a stream ends with the engine gone, or
// the task is cancelled (its stream is then stopped).
boost::asio::awaitable<void> run_websocket(std::string coin, platform::runtime::Sender<EngineEvent> events,
                                           platform::crypto::Address account, MarketFeed feed, TaskTime time);

}  // namespace brackwater::ingestion
