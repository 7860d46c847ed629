#include "core/ingestion/websocket_reader.hpp"

#include "core/ingestion/reconnect_backoff.hpp"
#include "core/ingestion/ws_mapping.hpp"
#include "platform/log/log.hpp"

#include <chrono>
#include <optional>

namespace brackwater::ingestion {
namespace {

namespace ec = platform::exchange_client;
namespace log = platform::log;
using platform::runtime::SendStatus;

constexpr std::string_view kTarget = "brackwater::ingestion::websocket";

// What the task keeps across streams.
struct ReaderState {
    ReaderState(std::string coin_, platform::runtime::Sender<EngineEvent> events_, MarketFeed feed_, TaskTime time_)
        : coin(std::move(coin_)), events(std::move(events_)), feed(std::move(feed_)), time(std::move(time_)),
          start_marks(CandleMarks::at(wall_clock_ms(*time.clock))) {
        mapping.coin = coin;
    }

    std::string coin;
    platform::runtime::Sender<EngineEvent> events;
    MarketFeed feed;
    TaskTime time;
    WsMappingState mapping;
    std::optional<std::uint64_t> disconnect_ms;  // a loss not yet followed by a backfill
    // Exchange times: the last candle the engine has of each interval, 0 until the first one
    // is seen; the candle before that is the warm-up's.
    CandleMarks marks;
    // For an interval not seen before a reconnect: the last candles closed when the task
    // started, by the local clock, as the engine's warm-up took them.
    CandleMarks start_marks;
    // The latest exchange time a trade, book or best bid and offer carried, and when it came:
    // the exchange's clock, which the local one may be minutes off.
    std::optional<std::uint64_t> exchange_ms;
    std::chrono::steady_clock::time_point exchange_ms_at{};
    platform::runtime::RateWindow backfill_budget{kBackfillRequestsPerMinute, std::chrono::minutes(1)};
    std::vector<EngineEvent> mapped;
};

enum class StreamEnd { ended, engine_gone };

std::uint64_t exchange_now_ms(const ReaderState& state) {
    if (!state.exchange_ms) return wall_clock_ms(*state.time.clock);
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(state.time.clock->steady_now() - state.exchange_ms_at);
    return *state.exchange_ms + static_cast<std::uint64_t>(since.count());
}

// Takes what a mapped message tells of the exchange's clock and of the candles the engine has.
void note_exchange_times(ReaderState& state) {
    for (const EngineEvent& event : state.mapped) {
        std::uint64_t ts_us = 0;
        if (const auto* trade = std::get_if<EngineEvent::Trade>(&event.value)) ts_us = trade->ts_us;
        else if (const auto* book = std::get_if<EngineEvent::Book>(&event.value)) ts_us = book->ts_us;
        else if (const auto* bbo = std::get_if<EngineEvent::Bbo>(&event.value)) ts_us = bbo->ts_us;
        if (ts_us / 1'000 > state.exchange_ms.value_or(0)) {
            state.exchange_ms = ts_us / 1'000;
            state.exchange_ms_at = state.time.clock->steady_now();
        }
    }
    for (std::uint8_t timeframe = 0; timeframe < state.marks.close_ms.size(); ++timeframe) {
        const std::uint64_t open_ms = state.mapping.candles.slots[timeframe].open_time_ms;
        if (state.marks.close_ms[timeframe] == 0 && open_ms > 0) state.marks.close_ms[timeframe] = open_ms - 1;
    }
}

boost::asio::awaitable<StreamEnd> backfill_after_reconnect(ReaderState& state) {
    const std::uint64_t d = *state.disconnect_ms;
    state.disconnect_ms.reset();
    const std::uint64_t r = wall_clock_ms(*state.time.clock);
    const std::uint64_t gap_secs = r > d ? (r - d) / 1'000 : 0;
    log::warn(kTarget, "WebSocket reconnected \u2014 backfilling missed candles", {{"gap_secs", gap_secs}});
    for (std::size_t timeframe = 0; timeframe < state.marks.close_ms.size(); ++timeframe) {
        auto& mark = state.marks.close_ms[timeframe];
        if (mark == 0) mark = state.start_marks.close_ms[timeframe];
    }
    if (!co_await backfill_candles(*state.feed.history, state.coin, state.marks, exchange_now_ms(state), gap_secs,
                                   state.backfill_budget, state.time.clock->steady_now(), state.events)) {
        co_return StreamEnd::engine_gone;
    }
    // The candle still open was not backfilled; close detection starts afresh with it.
    state.mapping.candles.clear();
    co_return StreamEnd::ended;
}

// Reads one stream until it ends, or until a send finds the engine gone.
boost::asio::awaitable<StreamEnd> read_stream(ec::SubscriptionStream& stream, ReaderState& state) {
    for (;;) {
        ec::StreamItem item = co_await stream.next();
        if (std::holds_alternative<ec::Connected>(item)) {
            if (!state.disconnect_ms) {
                log::info(kTarget, "WebSocket connected (initial)");
            } else if (co_await backfill_after_reconnect(state) == StreamEnd::engine_gone) {
                co_return StreamEnd::engine_gone;
            }
        } else if (std::holds_alternative<ec::Disconnected>(item)) {
            state.disconnect_ms = wall_clock_ms(*state.time.clock);
            log::warn(kTarget, "WebSocket disconnected, awaiting reconnect");
        } else if (auto* message = std::get_if<ec::Message>(&item)) {
            state.mapped.clear();
            map_ws_message(message->text, state.mapping, state.mapped);
            // A message the mapping made nothing of (unreadable, an acknowledgement, a pong)
            // does not show the feed alive.
            if (!state.mapped.empty()) stream.accepted();
            note_exchange_times(state);
            for (EngineEvent& event : state.mapped) {
                const auto* candle = std::get_if<EngineEvent::CandleClosed>(&event.value);
                if (candle && !state.marks.advance(candle->timeframe, candle->ts_us / 1'000)) continue;
                if (co_await state.events.send(std::move(event)) == SendStatus::closed) co_return StreamEnd::engine_gone;
            }
        } else {
            co_return StreamEnd::ended;
        }
    }
}

}  // namespace

std::shared_ptr<ec::SubscriptionStream> LiveStreamOpener::open() {
    return ec::open_subscription_stream(executor_, endpoints_, options_);
}

std::vector<nlohmann::ordered_json> market_subscriptions(std::string_view coin, std::string_view user) {
    namespace subs = ec::subscriptions;
    std::vector<nlohmann::ordered_json> list{subs::trades(coin), subs::l2_book(coin), subs::bbo(coin),
                                             subs::active_asset_ctx(coin)};
    for (const BackfillInterval& row : kBackfillIntervals) list.push_back(subs::candle(coin, row.interval));
    list.push_back(subs::user_fills(user));
    list.push_back(subs::order_updates(user));
    return list;
}

boost::asio::awaitable<void> run_websocket(std::string coin, platform::runtime::Sender<EngineEvent> events,
                                           platform::crypto::Address account, MarketFeed feed, TaskTime time) {
    const auto subscriptions = market_subscriptions(coin, platform::crypto::lower_hex_text(account));
    ReaderState state(std::move(coin), std::move(events), std::move(feed), std::move(time));
    ReconnectBackoff backoff;

    for (;;) {
        {
            std::shared_ptr<ec::SubscriptionStream> stream = state.feed.streams->open();
            for (const auto& subscription : subscriptions) stream->subscribe(subscription);
            state.mapping.candles.clear();
            if (co_await read_stream(*stream, state) == StreamEnd::engine_gone) {
                stream->stop();
                co_return;
            }
        }
        state.disconnect_ms = wall_clock_ms(*state.time.clock);
        if (state.events.is_closed()) {
            log::info(kTarget, "WebSocket consumer shutting down (engine channel closed)");
            co_return;
        }
        log::warn(kTarget, "WebSocket stream terminated, reconnecting", {{"backoff_ms", backoff.ms()}});
        co_await state.time.sleeper->sleep(backoff.pause());
        backoff.grow();
    }
}

}  // namespace brackwater::ingestion
