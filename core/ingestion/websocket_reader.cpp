#include "core/ingestion/websocket_reader.hpp"

#include "core/ingestion/exchange_clock.hpp"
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
          marks(feed.warmed.value_or(CandleMarks{})), start_marks(CandleMarks::at(wall_clock_ms(*time.clock))),
          exchange(*time.clock) {
        mapping.coin = coin;
    }

    std::string coin;
    platform::runtime::Sender<EngineEvent> events;
    MarketFeed feed;
    TaskTime time;
    WsMappingState mapping;
    std::optional<std::chrono::nanoseconds> disconnected_at;  // since boot: a loss not yet followed by a backfill
    // Exchange times: the last candle the engine has of each interval; 0 until the warm-up's
    // last one or the first one seen tells it.
    CandleMarks marks;
    // For an interval not seen before a reconnect: the last candles closed when the task
    // started, by the local clock.
    CandleMarks start_marks;
    ExchangeClock exchange;
    // Per interval, the open candle whose gap before it was asked for already.
    std::array<std::uint64_t, 4> gap_asked_for{};
    platform::runtime::RateWindow backfill_budget{kBackfillRequestsPerMinute, std::chrono::minutes(1)};
    std::vector<EngineEvent> mapped;
};

enum class StreamEnd { ended, engine_gone };

constexpr std::array<std::string_view, 4> kCandleChannels{"candle 1m", "candle 5m", "candle 15m", "candle 30m"};

std::string_view channel_of(const EngineEvent& event) {
    if (std::holds_alternative<EngineEvent::Trade>(event.value)) return "trades";
    if (std::holds_alternative<EngineEvent::Book>(event.value)) return "l2Book";
    return "bbo";
}

// Takes what a mapped message tells of the exchange's clock: its latest trade, book or best bid
// and offer time, if the estimate finds it plausible.
void note_exchange_time(ReaderState& state) {
    std::uint64_t latest_us = 0;
    const EngineEvent* latest = nullptr;
    for (const EngineEvent& event : state.mapped) {
        std::uint64_t ts_us = 0;
        if (const auto* trade = std::get_if<EngineEvent::Trade>(&event.value)) ts_us = trade->ts_us;
        else if (const auto* book = std::get_if<EngineEvent::Book>(&event.value)) ts_us = book->ts_us;
        else if (const auto* bbo = std::get_if<EngineEvent::Bbo>(&event.value)) ts_us = bbo->ts_us;
        if (ts_us > latest_us) {
            latest_us = ts_us;
            latest = &event;
        }
    }
    if (latest) state.exchange.take(channel_of(*latest), latest_us / 1'000);
}

std::uint64_t gap_secs_since(const ReaderState& state, std::chrono::nanoseconds since) {
    const auto gap = state.time.clock->since_boot() - since;
    return gap.count() > 0 ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(gap).count()) : 0;
}

// A candle the live feed holds open with candles missing between it and the mark (after the
// start, or when a backfill failed): the missing ones are asked for once, before anything later
// of that interval is sent. The open candle shows them closed.
boost::asio::awaitable<StreamEnd> fill_gaps(ReaderState& state) {
    for (const BackfillInterval& row : kBackfillIntervals) {
        const std::uint64_t open_ms = state.mapping.candles.slots[row.timeframe].open_time_ms;
        std::uint64_t& mark = state.marks.close_ms[row.timeframe];
        if (open_ms == 0) continue;
        if (mark == 0) mark = open_ms - 1;
        if (mark + 1 >= open_ms || state.gap_asked_for[row.timeframe] == open_ms) continue;
        state.gap_asked_for[row.timeframe] = open_ms;
        const BackfillAsk ask{row, open_ms - 1, open_ms - 1, open_ms};
        OpenCandle none;
        if (!co_await backfill_interval(*state.feed.history, state.coin, ask, state.marks, 0, state.backfill_budget,
                                        state.time.clock->steady_now(), state.events, none)) {
            co_return StreamEnd::engine_gone;
        }
    }
    co_return StreamEnd::ended;
}

boost::asio::awaitable<StreamEnd> backfill_after_reconnect(ReaderState& state) {
    const std::uint64_t gap_secs = gap_secs_since(state, *state.disconnected_at);
    state.disconnected_at.reset();
    log::warn(kTarget, "WebSocket reconnected \u2014 backfilling missed candles", {{"gap_secs", gap_secs}});
    for (std::size_t timeframe = 0; timeframe < state.marks.close_ms.size(); ++timeframe) {
        auto& mark = state.marks.close_ms[timeframe];
        if (mark == 0) mark = state.start_marks.close_ms[timeframe];
    }
    std::array<OpenCandle, 4> open{};
    if (!co_await backfill_candles(*state.feed.history, state.coin, state.marks, state.exchange.now_ms(),
                                   state.exchange.latest_plausible_ms(), gap_secs, state.backfill_budget,
                                   state.time.clock->steady_now(), state.events, open)) {
        co_return StreamEnd::engine_gone;
    }
    // What was held open before the loss may have closed meanwhile with a close not seen; close
    // detection starts afresh from the candles the answers left open.
    state.mapping.candles.clear();
    for (std::size_t timeframe = 0; timeframe < open.size(); ++timeframe) {
        if (open[timeframe].open_time_ms == 0) continue;
        const std::uint64_t length = kCandleLengthsMs[timeframe];
        state.mapping.candles.slots[timeframe] = {open[timeframe].open_time_ms, open[timeframe].close,
                                                  open[timeframe].open_time_ms + length - 1};
    }
    co_return StreamEnd::ended;
}

// Reads one stream until it ends, or until a send finds the engine gone.
boost::asio::awaitable<StreamEnd> read_stream(ec::SubscriptionStream& stream, ReaderState& state) {
    for (;;) {
        ec::StreamItem item = co_await stream.next();
        if (std::holds_alternative<ec::Connected>(item)) {
            if (!state.disconnected_at) {
                log::info(kTarget, "WebSocket connected (initial)");
            } else if (co_await backfill_after_reconnect(state) == StreamEnd::engine_gone) {
                co_return StreamEnd::engine_gone;
            }
        } else if (std::holds_alternative<ec::Disconnected>(item)) {
            state.disconnected_at = state.time.clock->since_boot();
            log::warn(kTarget, "WebSocket disconnected, awaiting reconnect");
        } else if (auto* message = std::get_if<ec::Message>(&item)) {
            state.mapped.clear();
            CandleSlots& candles = state.mapping.candles;
            candles.latest_open_ms = state.exchange.latest_plausible_ms();
            candles.refused.reset();
            map_ws_message(message->text, state.mapping, state.mapped);
            // A message the mapping made nothing of (unreadable, an acknowledgement, a pong)
            // does not show the feed alive.
            if (!state.mapped.empty()) stream.accepted();
            if (candles.refused) {
                state.exchange.report_refused(kCandleChannels[candles.refused->timeframe], candles.refused->open_time_ms);
            }
            note_exchange_time(state);
            for (EngineEvent& event : state.mapped) {
                const auto* candle = std::get_if<EngineEvent::CandleClosed>(&event.value);
                if (candle && !state.marks.advance(candle->timeframe, candle->ts_us / 1'000)) continue;
                if (co_await state.events.send(std::move(event)) == SendStatus::closed) co_return StreamEnd::engine_gone;
            }
            if (co_await fill_gaps(state) == StreamEnd::engine_gone) co_return StreamEnd::engine_gone;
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
        state.disconnected_at = state.time.clock->since_boot();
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
