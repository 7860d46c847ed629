#include "core/ingestion/ws_mapping.hpp"

#include "platform/log/log.hpp"
#include "platform/text/debug_string.hpp"
#include "platform/text/float_text.hpp"

#include <algorithm>
#include <chrono>
#include <string>

namespace brackwater::ingestion {
namespace {

namespace od = simdjson::ondemand;
namespace log = platform::log;

constexpr std::string_view kTarget = "brackwater::ingestion::websocket";

// Exact decimal text (or a bare JSON number) to the nearest double; none when it does not
// convert or lies beyond a double's range. Read with from_chars rather than simdjson's own
// number parser, which misreads long decimals ("0.100000000000000000000").
std::optional<double> decimal(od::value value) {
    std::string_view token = value.raw_json_token();
    token = token.substr(0, token.find_last_not_of(" \t\n\r") + 1);  // the token runs on to the next one
    if (!token.empty() && token.front() == '"') {
        if (token.size() < 2 || token.back() != '"') return std::nullopt;
        token = token.substr(1, token.size() - 2);
    }
    return platform::text::parse_decimal(token);
}

// A price or size: a decimal above 0 (a value of 0 or below cannot be real).
std::optional<double> positive(od::value value) {
    const auto number = decimal(value);
    if (number && *number > 0.0) return number;
    return std::nullopt;
}

void log_skipped(std::string_view channel, std::string_view field) {
    log::debug(kTarget, "skipping an item with an unusable value", {{"channel", channel}, {"field", field}});
}

// A whole unsigned JSON number: "17", 1.5, 1.7e12 and -1 are none.
std::optional<std::uint64_t> unsigned_number(od::value value) {
    std::uint64_t number;
    if (value.get_uint64().get(number)) return std::nullopt;
    return number;
}

// A time in whole milliseconds as microseconds; none when unreadable or beyond the microsecond range.
std::optional<std::uint64_t> micros_of(od::value value) {
    const auto ms = unsigned_number(value);
    return ms ? micros_from_ms(*ms) : std::nullopt;
}

std::optional<std::string_view> text(od::value value) {
    std::string_view s;
    if (value.get_string().get(s)) return std::nullopt;
    return s;
}

constexpr std::array<std::int8_t, 256> kHexValues = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        table['a' + i] = static_cast<std::int8_t>(10 + i);
        table['A' + i] = static_cast<std::int8_t>(10 + i);
    }
    return table;
}();

int hex_digit(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

// ---- book levels ----------------------------------------------------------------------------

constexpr std::size_t kUsualBookDepth = 20;

std::vector<BookLevel> convert_book_levels(od::array levels) {
    // The exchange sends up to 20 levels a side; counting them first would walk the list twice.
    std::vector<BookLevel> out;
    out.reserve(kUsualBookDepth);
    for (auto element : levels) {
        od::object level;
        if (element.get_object().get(level)) continue;
        std::optional<double> px;
        std::optional<double> sz;
        std::uint32_t n = 0;
        for (auto field : level) {
            std::string_view key;
            if (field.unescaped_key().get(key)) break;
            if (key == "px") px = positive(field.value());
            else if (key == "sz") sz = positive(field.value());
            else if (key == "n") n = static_cast<std::uint32_t>(unsigned_number(field.value()).value_or(0));
        }
        if (!px || !sz) {
            log_skipped("l2Book", px ? "sz" : "px");
            continue;
        }
        out.push_back({*px, *sz, n});
    }
    return out;
}

void map_book(od::object data, std::vector<EngineEvent>& out) {
    EngineEvent::Book book;
    std::optional<std::uint64_t> ts_us;
    int sides_read = 0;  // bids, then asks; any other count drops the book
    for (auto field : data) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return;
        if (key == "time") {
            ts_us = micros_of(field.value());
        } else if (key == "levels") {
            od::array sides;
            if (field.value().get_array().get(sides)) break;
            for (auto levels : sides) {
                od::array list;
                if (sides_read == 2 || levels.get_array().get(list)) {
                    sides_read = -1;
                    break;
                }
                (sides_read == 0 ? book.bids : book.asks) = convert_book_levels(list);
                ++sides_read;
            }
            if (sides_read < 0) break;
        }
    }
    if (sides_read != 2) {
        log_skipped("l2Book", "levels");
        return;
    }
    if (!ts_us) {
        log_skipped("l2Book", "time");
        return;
    }
    book.ts_us = *ts_us;
    out.emplace_back(std::move(book));
}

// ---- best bid and offer ---------------------------------------------------------------------

void map_bbo(od::object data, std::vector<EngineEvent>& out) {
    std::optional<std::uint64_t> ts_us;
    std::optional<double> prices[2];
    for (auto field : data) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return;
        if (key == "time") {
            ts_us = micros_of(field.value());
        } else if (key == "bbo") {
            od::array sides;
            if (field.value().get_array().get(sides)) return;
            int side = 0;
            for (auto level : sides) {
                if (side > 1) break;
                od::object object;
                if (!level.get_object().get(object)) {
                    od::value px;
                    if (!object.find_field_unordered("px").get(px)) prices[side] = positive(px);
                }
                ++side;
            }
        }
    }
    if (!prices[0] || !prices[1] || !ts_us) {
        log_skipped("bbo", ts_us ? "px" : "time");
        return;
    }
    out.emplace_back(EngineEvent::Bbo{*ts_us, *prices[0], *prices[1]});
}

// ---- asset context --------------------------------------------------------------------------

void map_asset_ctx(od::object data, const WsMappingState& state, std::vector<EngineEvent>& out) {
    EngineEvent::AssetCtx ctx;
    ctx.ts_us = state.wall_clock_us();
    od::object inner;
    if (!data.find_field_unordered("ctx").get_object().get(inner)) {
        for (auto field : inner) {
            std::string_view key;
            if (field.unescaped_key().get(key)) break;
            if (key == "openInterest") ctx.open_interest = decimal(field.value()).value_or(0.0);
            else if (key == "funding") ctx.funding = decimal(field.value()).value_or(0.0);
        }
    }
    out.emplace_back(ctx);
}

// ---- candles --------------------------------------------------------------------------------

std::optional<std::uint8_t> timeframe_of(std::string_view interval) {
    if (interval == "1m") return 0;
    if (interval == "5m") return 1;
    if (interval == "15m") return 2;
    if (interval == "30m") return 3;
    return std::nullopt;
}

void map_candle(od::object data, WsMappingState& state, std::vector<EngineEvent>& out) {
    std::optional<std::uint8_t> timeframe;
    std::optional<double> close;
    std::optional<std::uint64_t> open_time;
    std::optional<std::uint64_t> close_time;
    for (auto field : data) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return;
        if (key == "i") {
            auto interval = text(field.value());
            if (!interval) return;
            timeframe = timeframe_of(*interval);
            if (!timeframe) return;
        } else if (key == "t") {
            open_time = unsigned_number(field.value());
        } else if (key == "T") {
            close_time = unsigned_number(field.value());
        } else if (key == "c") {
            close = positive(field.value());
        }
    }
    if (!timeframe) return;
    if (!close || !open_time || !close_time || !micros_from_ms(*close_time)) {
        log_skipped("candle", !close ? "c" : !open_time ? "t" : "T");
        return;
    }
    CandleSlot& slot = state.candles.slots[*timeframe];
    if (slot.open_time_ms != 0 && slot.open_time_ms != *open_time) {
        out.emplace_back(EngineEvent::CandleClosed{slot.close_time_ms * 1000, slot.close, *timeframe});
    }
    slot = {*open_time, *close, *close_time};
}

// ---- trades ---------------------------------------------------------------------------------

void map_trades(od::array trades, std::vector<EngineEvent>& out) {
    for (auto element : trades) {
        od::object trade;
        if (element.get_object().get(trade)) continue;
        EngineEvent::Trade event;
        std::optional<double> px;
        std::optional<double> sz;
        std::optional<std::uint64_t> ts_us;
        std::string_view users[2];  // views into the parser's string buffer, parsed once the side is known
        bool side_known = false;
        for (auto field : trade) {
            std::string_view key;
            if (field.unescaped_key().get(key)) break;
            if (key == "px") {
                px = positive(field.value());
            } else if (key == "sz") {
                sz = positive(field.value());
            } else if (key == "time") {
                ts_us = micros_of(field.value());
            } else if (key == "tid") {
                event.tid = unsigned_number(field.value()).value_or(0);
            } else if (key == "side") {
                const auto side = text(field.value());
                side_known = side && (*side == "A" || *side == "B");
                event.side = side && *side == "A" ? TradeSide::Sell : TradeSide::Buy;
            } else if (key == "users") {
                od::array list;
                if (field.value().get_array().get(list)) continue;
                int index = 0;
                for (auto user : list) {
                    if (index > 1) break;
                    std::string_view address;
                    if (!user.get_string().get(address)) users[index] = address;
                    ++index;
                }
            } else if (key == "liquidation") {
                bool is_null = false;
                event.is_liquidation = !field.value().is_null().get(is_null) && !is_null;
            }
        }
        if (!side_known) continue;
        if (!px || !sz || !ts_us) {
            log_skipped("trades", !px ? "px" : !sz ? "sz" : "time");
            continue;
        }
        event.ts_us = *ts_us;
        event.px = *px;
        event.sz = *sz;
        const auto aggressor = parse_address(users[event.side == TradeSide::Sell ? 1 : 0]);
        if (aggressor && *aggressor != Address{}) event.taker = aggressor;
        out.emplace_back(event);
    }
}

// ---- account fills --------------------------------------------------------------------------

struct Fill {
    std::optional<double> px;
    std::optional<double> sz;
    std::optional<std::uint64_t> time_ms;
    std::uint64_t tid = 0;
    std::optional<std::uint64_t> oid;
};

bool is_entry(std::string_view dir) {
    return dir.starts_with("Open") || dir.find('>') != std::string_view::npos;
}

Direction entry_direction(std::string_view dir) {
    return dir.size() > 3 && dir.ends_with("Long") ? Direction::Long : Direction::Short;
}

void map_user_fills(od::array fills, bool snapshot, WsMappingState& state, std::vector<EngineEvent>& out) {
    const bool first_snapshot = snapshot && !state.history_until_ms;
    if (first_snapshot) state.history_until_ms = 0;
    for (auto element : fills) {
        od::object object;
        if (element.get_object().get(object)) continue;
        Fill fill;
        std::string coin;
        std::string dir;
        for (auto field : object) {
            std::string_view key;
            if (field.unescaped_key().get(key)) break;
            if (key == "coin") coin = text(field.value()).value_or("");
            else if (key == "dir") dir = text(field.value()).value_or("");
            else if (key == "px") fill.px = positive(field.value());
            else if (key == "sz") fill.sz = positive(field.value());
            else if (key == "time") fill.time_ms = unsigned_number(field.value());
            else if (key == "tid") fill.tid = unsigned_number(field.value()).value_or(0);
            else if (key == "oid") fill.oid = unsigned_number(field.value());
        }
        if (first_snapshot && fill.time_ms) state.history_until_ms = std::max(*state.history_until_ms, *fill.time_ms);
        if (coin != state.coin) continue;
        // Without its time a fill can be told neither from history nor stamped.
        if (!fill.time_ms) {
            log_skipped("userFills", "time");
            continue;
        }
        const std::string dir_text = platform::text::debug_quoted(dir);
        if (first_snapshot || (snapshot && *fill.time_ms <= *state.history_until_ms)) {
            log::debug(kTarget, "dropping historical fill from before engine start",
                       {{"dir", dir_text}, {"time", *fill.time_ms}, {"history_until", *state.history_until_ms}});
            continue;
        }
        if (state.seen_fills.contains(fill.tid)) {
            log::debug(kTarget, "dropping duplicate fill replayed on reconnect",
                       {{"tid", fill.tid}, {"max_tid", state.seen_fills.highest()}, {"dir", dir_text}});
            continue;
        }
        state.seen_fills.insert(fill.tid);
        const auto ts_us = micros_from_ms(*fill.time_ms);
        if (!fill.px || !fill.sz || !fill.oid || !ts_us) {
            log_skipped("userFills", !fill.px ? "px" : !fill.sz ? "sz" : !fill.oid ? "oid" : "time");
            continue;
        }

        if (is_entry(dir)) {
            const Direction direction = entry_direction(dir);
            const bool flip = dir.find('>') != std::string::npos;
            log::write(flip ? log::Level::Warn : log::Level::Info, kTarget,
                       flip ? "direction flip fill \u2014 treating as entry" : "entry fill received from exchange",
                       {{"price", *fill.px}, {"size", *fill.sz}, {"dir", dir_text}, {"direction", display_name(direction)}});
            out.emplace_back(EngineEvent::Order{OrderEvent::EntryFilled{*fill.oid, *fill.px, *fill.sz, *ts_us, direction}});
        } else {
            log::info(kTarget, "exit fill received from exchange",
                      {{"price", *fill.px}, {"size", *fill.sz}, {"dir", dir_text}});
            out.emplace_back(EngineEvent::Order{OrderEvent::ExitFilled{*fill.oid, *fill.px, *fill.sz, *ts_us}});
        }
    }
}

// ---- account order updates ------------------------------------------------------------------

enum class StatusKind { Informational, Cancelled, Unknown };

StatusKind classify_status(std::string_view status) {
    static constexpr std::string_view kInformational[] = {"open", "filled", "triggered"};
    static constexpr std::string_view kCancelled[] = {
        "canceled", "rejected", "marginCanceled", "vaultWithdrawalCanceled", "openInterestCapCanceled",
        "selfTradeCanceled", "reduceOnlyCanceled", "siblingFilledCanceled", "delistedCanceled",
        "liquidatedCanceled", "scheduledCancel", "tickRejected", "minTradeNtlRejected", "perpMarginRejected",
        "reduceOnlyRejected", "badAloPxRejected", "iocCancelRejected", "badTriggerPxRejected",
        "marketOrderNoLiquidityRejected", "positionIncreaseAtOpenInterestCapRejected",
        "positionFlipAtOpenInterestCapRejected", "tooAggressiveAtOpenInterestCapRejected",
        "openInterestIncreaseRejected", "insufficientSpotBalanceRejected", "oracleRejected",
        "perpMaxPositionRejected"};
    if (std::find(std::begin(kInformational), std::end(kInformational), status) != std::end(kInformational))
        return StatusKind::Informational;
    if (std::find(std::begin(kCancelled), std::end(kCancelled), status) != std::end(kCancelled))
        return StatusKind::Cancelled;
    return StatusKind::Unknown;
}

std::string status_name(std::string_view status) {
    std::string name(status);
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

void map_order_updates(od::array updates, const WsMappingState& state, std::vector<EngineEvent>& out) {
    for (auto element : updates) {
        od::object update;
        if (element.get_object().get(update)) continue;
        std::string coin;
        std::string status;
        std::optional<std::uint64_t> oid;
        for (auto field : update) {
            std::string_view key;
            if (field.unescaped_key().get(key)) break;
            if (key == "status") {
                status = text(field.value()).value_or("");
            } else if (key == "order") {
                od::object order;
                if (field.value().get_object().get(order)) continue;
                for (auto order_field : order) {
                    std::string_view order_key;
                    if (order_field.unescaped_key().get(order_key)) break;
                    if (order_key == "coin") coin = text(order_field.value()).value_or("");
                    else if (order_key == "oid") oid = unsigned_number(order_field.value());
                }
            }
        }
        if (coin != state.coin) continue;
        if (!oid) {
            log_skipped("orderUpdates", "oid");
            continue;
        }
        switch (classify_status(status)) {
            case StatusKind::Informational:
                log::debug(kTarget, "order status update (informational)", {{"oid", *oid}, {"status", status_name(status)}});
                break;
            case StatusKind::Cancelled:
                log::warn(kTarget, "order rejected/cancelled by exchange", {{"oid", *oid}, {"status", status_name(status)}});
                out.emplace_back(EngineEvent::Order{OrderEvent::OrderCancelled{*oid, CancelReason::ExchangeReject}});
                break;
            case StatusKind::Unknown:
                // A status the exchange added later: not understood, so no event either way.
                break;
        }
    }
}

}  // namespace

bool SeenFills::contains(std::uint64_t tid) const {
    return std::find(ring_.begin(), ring_.end(), tid) != ring_.end();
}

void SeenFills::insert(std::uint64_t tid) {
    highest_ = std::max(highest_, tid);
    if (ring_.size() < kCapacity) {
        ring_.push_back(tid);
        return;
    }
    ring_[next_] = tid;
    next_ = (next_ + 1) % kCapacity;
}

std::uint64_t system_clock_us() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
}

std::optional<Address> parse_address(std::string_view text) {
    if (text.size() != 42 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
    Address address{};
    for (std::size_t i = 0; i < address.size(); ++i) {
        const int high = hex_digit(text[2 + 2 * i]);
        const int low = hex_digit(text[3 + 2 * i]);
        if (high < 0 || low < 0) return std::nullopt;
        address[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return address;
}

void map_ws_message(std::string& message, WsMappingState& state, std::vector<EngineEvent>& out) {
    const std::size_t length = message.size();
    if (message.capacity() < length + simdjson::SIMDJSON_PADDING) message.reserve(length + simdjson::SIMDJSON_PADDING);
    od::document doc;
    if (state.parser.iterate(message.data(), length, message.capacity()).get(doc)) return;

    std::string_view channel;
    if (doc.find_field_unordered("channel").get_string().get(channel)) return;
    // The channel text lives in the parser's string buffer, which the next reads may reuse.
    enum class Kind { Bbo, Book, AssetCtx, Candle, Trades, UserFills, OrderUpdates, Other } kind = Kind::Other;
    if (channel == "bbo") kind = Kind::Bbo;
    else if (channel == "l2Book") kind = Kind::Book;
    else if (channel == "activeAssetCtx") kind = Kind::AssetCtx;
    else if (channel == "candle") kind = Kind::Candle;
    else if (channel == "trades") kind = Kind::Trades;
    else if (channel == "userFills") kind = Kind::UserFills;
    else if (channel == "orderUpdates") kind = Kind::OrderUpdates;
    if (kind == Kind::Other) return;

    od::value data;
    if (doc.find_field_unordered("data").get(data)) return;
    od::object object;
    od::array array;
    switch (kind) {
        case Kind::Bbo:
            if (!data.get_object().get(object)) map_bbo(object, out);
            break;
        case Kind::Book:
            if (!data.get_object().get(object)) map_book(object, out);
            break;
        case Kind::AssetCtx:
            if (!data.get_object().get(object)) map_asset_ctx(object, state, out);
            break;
        case Kind::Candle:
            if (!data.get_object().get(object)) map_candle(object, state, out);
            break;
        case Kind::Trades:
            if (!data.get_array().get(array)) map_trades(array, out);
            break;
        case Kind::UserFills: {
            if (data.get_object().get(object)) break;
            bool snapshot = false;
            if (object.find_field_unordered("isSnapshot").get_bool().get(snapshot)) snapshot = false;
            if (!object.find_field_unordered("fills").get_array().get(array)) map_user_fills(array, snapshot, state, out);
            break;
        }
        case Kind::OrderUpdates:
            if (!data.get_array().get(array)) map_order_updates(array, state, out);
            break;
        case Kind::Other:
            break;
    }
}

}  // namespace brackwater::ingestion
