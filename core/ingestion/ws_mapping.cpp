#include "core/ingestion/ws_mapping.hpp"

#include "platform/json_input/bounded_parse.hpp"
#include "platform/log/log.hpp"
#include "platform/text/debug_string.hpp"
#include "platform/text/float_text.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>
#include <string>

namespace brackwater::ingestion {
namespace {

namespace od = simdjson::ondemand;
namespace log = platform::log;

constexpr std::string_view kTarget = "brackwater::ingestion::websocket";

// One frame as it is read. simdjson reads on demand and passes over what it is not asked for
// without looking, so every value is either read or checked: the frame breaks wherever it is not
// well-formed, and nothing read from a broken frame is used. Items skipped for an unusable value
// are logged only once the frame has read whole.
struct Frame {
    od::document& doc;
    std::vector<SkippedItem>& skipped;
    bool broken = false;

    void skip(std::string_view channel, std::string_view field) { skipped.push_back({channel, field}); }
};

void check_value(Frame& frame, od::value& value);

// Passes over a string without unescaping it. Stage one of the parse has already matched the
// quotes and checked the UTF-8 and the control characters of every string. The string must still
// be stepped over rather than left: simdjson, skipping a value left unread, takes a string that a
// colon follows for a key, and would read `["a":1}]` on as the keys it seems to hold.
inline void pass_string(Frame& frame, od::value& value) {
    if (value.get_raw_json_string().error()) frame.broken = true;
}

// Reads `value` whole only to see that it is well-formed, nested no deeper than a peer's JSON may
// be. A string without escapes, the usual unread value, is only passed over.
inline void check(Frame& frame, od::value& value) {
    const std::string_view token = value.raw_json_token();
    if (!token.empty() && token.front() == '"' && token.find('\\') == std::string_view::npos) {
        pass_string(frame, value);
        return;
    }
    check_value(frame, value);
}

// Calls `read(key, value)` for each member of `object`, in order, until the frame breaks; a
// member that `read` leaves unread (returns false for) is checked.
template <typename Read>
void for_each_field(Frame& frame, od::object object, Read&& read) {
    for (auto field : object) {
        std::string_view key;
        if (field.error() || field.value_unsafe().unescaped_key().get(key)) {
            frame.broken = true;
            return;
        }
        if (!read(key, field.value_unsafe().value())) check(frame, field.value_unsafe().value());
        if (frame.broken) return;
    }
}

// As for_each_field, for the elements of `array`.
template <typename Read>
void for_each_element(Frame& frame, od::array array, Read&& read) {
    for (auto element : array) {
        if (element.error()) {
            frame.broken = true;
            return;
        }
        if (!read(element.value_unsafe())) check(frame, element.value_unsafe());
        if (frame.broken) return;
    }
}

// A token runs on to the next one, white space included.
std::string_view trimmed(std::string_view token) {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' || token.back() == '\t'))
        token.remove_suffix(1);
    return token;
}

// JSON's number grammar: "-0.5e3" but not "01", ".5", "1." or "+1".
bool is_json_number(std::string_view text) {
    const auto digits = [&](std::size_t& i) {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i > start;
    };
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    if (i < text.size() && text[i] == '0') ++i;
    else if (!digits(i)) return false;
    if (i < text.size() && text[i] == '.' && !digits(++i)) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits(i)) return false;
    }
    return i == text.size();
}

void check_value(Frame& frame, od::value& value) {
    od::json_type type;
    if (value.type().get(type)) {
        frame.broken = true;
        return;
    }
    switch (type) {
        case od::json_type::object: {
            od::object object;
            if (frame.doc.current_depth() > platform::json_input::kMaxDepth || value.get_object().get(object)) {
                frame.broken = true;
                return;
            }
            for_each_field(frame, object, [](std::string_view, od::value&) { return false; });
            return;
        }
        case od::json_type::array: {
            od::array array;
            if (frame.doc.current_depth() > platform::json_input::kMaxDepth || value.get_array().get(array)) {
                frame.broken = true;
                return;
            }
            for_each_element(frame, array, [](od::value&) { return false; });
            return;
        }
        case od::json_type::string: {
            std::string_view text;
            if (value.get_string().get(text)) frame.broken = true;
            return;
        }
        case od::json_type::number:
            if (!is_json_number(trimmed(value.raw_json_token()))) frame.broken = true;
            return;
        case od::json_type::boolean: {
            bool flag;
            if (value.get_bool().get(flag)) frame.broken = true;
            return;
        }
        case od::json_type::null: {
            bool is_null = false;
            if (value.is_null().get(is_null) || !is_null) frame.broken = true;
            return;
        }
    }
}

// Reads `value` into `out` when it is a T (an object, an array, text, or a whole unsigned number,
// where 1.5, 1.7e12, -1 and 2^64 are none); another kind of value is checked whole instead and
// gives false. Written out rather than returned in an optional, which GCC copies through memory
// in a way that stalls the hot path.
template <typename T>
bool read(Frame& frame, od::value& value, T& out) {
    if (!value.get(out)) return true;
    check(frame, value);
    return false;
}

std::optional<std::string_view> text(Frame& frame, od::value& value) {
    std::string_view out;
    if (read(frame, value, out)) return out;
    return std::nullopt;
}

std::optional<std::uint64_t> unsigned_number(Frame& frame, od::value& value) {
    std::uint64_t out;
    if (read(frame, value, out)) return out;
    return std::nullopt;
}

// The text of a decimal written as a JSON string (unescaped: the text it spells) or a bare JSON
// number; none for any other value.
std::optional<std::string_view> decimal_text(Frame& frame, od::value& value) {
    const std::string_view token = trimmed(value.raw_json_token());
    if (!token.empty() && token.front() == '"') {
        if (token.find('\\') == std::string_view::npos) {
            pass_string(frame, value);
            if (token.size() >= 2 && token.back() == '"') return token.substr(1, token.size() - 2);
            frame.broken = true;
            return std::nullopt;
        }
        std::string_view text;
        if (value.get_string().get(text)) {
            frame.broken = true;
            return std::nullopt;
        }
        return text;
    }
    if (!token.empty() && (token.front() == '-' || (token.front() >= '0' && token.front() <= '9'))) {
        if (is_json_number(token)) return token;
        frame.broken = true;
        return std::nullopt;
    }
    check(frame, value);
    return std::nullopt;
}

// A price or size: a decimal above 0, or 0 when there is none (a value of 0 or below cannot be
// real). Read with from_chars rather than simdjson's own number parser, which misreads long
// decimals ("0.100000000000000000000"). A plain double, not an optional: GCC copies an
// optional<double> through memory in a way that stalls the hot path.
double positive(Frame& frame, od::value& value) {
    const auto text = decimal_text(frame, value);
    if (!text) return 0.0;
    const auto number = platform::text::parse_decimal(*text);
    return number && *number > 0.0 ? *number : 0.0;
}

std::optional<double> signed_decimal(Frame& frame, od::value& value) {
    const auto text = decimal_text(frame, value);
    if (!text) return std::nullopt;
    const auto number = platform::text::parse_decimal(*text);
    return number ? std::optional<double>(*number) : std::nullopt;
}

void log_skipped(std::string_view channel, std::string_view field) {
    log::debug(kTarget, "skipping an item with an unusable value", {{"channel", channel}, {"field", field}});
}

// A time in whole milliseconds as microseconds; none when unreadable or beyond the microsecond range.
std::optional<std::uint64_t> micros_of(Frame& frame, od::value& value) {
    const auto ms = unsigned_number(frame, value);
    return ms ? micros_from_ms(*ms) : std::nullopt;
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

std::vector<BookLevel> convert_book_levels(Frame& frame, od::array levels) {
    // The exchange sends up to 20 levels a side; counting them first would walk the list twice.
    std::vector<BookLevel> out;
    out.reserve(kUsualBookDepth);
    for_each_element(frame, levels, [&](od::value& element) {
        od::object level;
        if (element.get_object().get(level)) return false;
        double px = 0.0;
        double sz = 0.0;
        std::optional<std::uint64_t> n;
        for_each_field(frame, level, [&](std::string_view key, od::value& value) {
            if (key == "px") px = positive(frame, value);
            else if (key == "sz") sz = positive(frame, value);
            else if (key == "n") n = unsigned_number(frame, value);
            else return false;
            return true;
        });
        if (px == 0.0 || sz == 0.0 || !n || *n > std::numeric_limits<std::uint32_t>::max()) {
            frame.skip("l2Book", px == 0.0 ? "px" : sz == 0.0 ? "sz" : "n");
            return true;
        }
        out.push_back({px, sz, static_cast<std::uint32_t>(*n)});
        return true;
    });
    return out;
}

void map_book(Frame& frame, od::object data, std::vector<EngineEvent>& out) {
    EngineEvent::Book book;
    std::optional<std::uint64_t> ts_us;
    int sides_read = 0;  // bids, then asks; any other count drops the book
    for_each_field(frame, data, [&](std::string_view key, od::value& value) {
        if (key == "time") {
            ts_us = micros_of(frame, value);
        } else if (key == "levels") {
            od::array sides;
            if (!read(frame, value, sides)) return true;
            for_each_element(frame, sides, [&](od::value& levels) {
                if (sides_read < 0 || sides_read >= 2) {
                    sides_read = -1;
                    return false;
                }
                od::array list;
                if (!read(frame, levels, list)) {
                    sides_read = -1;
                    return true;
                }
                (sides_read == 0 ? book.bids : book.asks) = convert_book_levels(frame, list);
                ++sides_read;
                return true;
            });
        } else {
            return false;
        }
        return true;
    });
    if (sides_read != 2) {
        frame.skip("l2Book", "levels");
        return;
    }
    if (!ts_us) {
        frame.skip("l2Book", "time");
        return;
    }
    book.ts_us = *ts_us;
    out.emplace_back(std::move(book));
}

// ---- best bid and offer ---------------------------------------------------------------------

void map_bbo(Frame& frame, od::object data, std::vector<EngineEvent>& out) {
    std::optional<std::uint64_t> ts_us;
    double prices[2] = {0.0, 0.0};
    for_each_field(frame, data, [&](std::string_view key, od::value& value) {
        if (key == "time") {
            ts_us = micros_of(frame, value);
        } else if (key == "bbo") {
            od::array sides;
            if (!read(frame, value, sides)) return true;
            int side = 0;
            for_each_element(frame, sides, [&](od::value& level) {
                if (side > 1) return false;
                od::object object;
                if (!level.get_object().get(object)) {
                    for_each_field(frame, object, [&](std::string_view level_key, od::value& level_value) {
                        if (level_key != "px") return false;
                        prices[side] = positive(frame, level_value);
                        return true;
                    });
                } else {
                    check(frame, level);  // a missing side is null
                }
                ++side;
                return true;
            });
        } else {
            return false;
        }
        return true;
    });
    if (prices[0] == 0.0 || prices[1] == 0.0 || !ts_us) {
        frame.skip("bbo", ts_us ? "px" : "time");
        return;
    }
    out.emplace_back(EngineEvent::Bbo{*ts_us, prices[0], prices[1]});
}

// ---- asset context --------------------------------------------------------------------------

void map_asset_ctx(Frame& frame, od::object data, const WsMappingState& state, std::vector<EngineEvent>& out) {
    EngineEvent::AssetCtx ctx;
    ctx.ts_us = state.wall_clock_us();
    std::optional<std::string_view> out_of_range;  // the field of a decimal no double holds
    for_each_field(frame, data, [&](std::string_view key, od::value& value) {
        if (key != "ctx") return false;
        od::object inner;
        if (!read(frame, value, inner)) return true;
        for_each_field(frame, inner, [&](std::string_view ctx_key, od::value& ctx_value) {
            const bool interest = ctx_key == "openInterest";
            if (!interest && ctx_key != "funding") return false;
            // Text that is no decimal at all counts as 0; a decimal beyond a double would read as 0 too.
            const auto text = decimal_text(frame, ctx_value);
            const auto number = text ? platform::text::parse_decimal(*text) : std::nullopt;
            if (!number && text && platform::text::outside_double_range(*text)) {
                out_of_range = interest ? "openInterest" : "funding";
            }
            (interest ? ctx.open_interest : ctx.funding) = number.value_or(0.0);
            return true;
        });
        return true;
    });
    if (out_of_range) {
        frame.skip("activeAssetCtx", *out_of_range);
        return;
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

void map_candle(Frame& frame, od::object data, WsMappingState& state, std::vector<EngineEvent>& out) {
    std::optional<std::uint8_t> timeframe;
    double close = 0.0;
    std::optional<std::uint64_t> open_time;
    std::optional<std::uint64_t> close_time;
    for_each_field(frame, data, [&](std::string_view key, od::value& value) {
        if (key == "i") {
            const auto interval = text(frame, value);
            if (interval) timeframe = timeframe_of(*interval);
        } else if (key == "t") {
            open_time = unsigned_number(frame, value);
        } else if (key == "T") {
            close_time = unsigned_number(frame, value);
        } else if (key == "c") {
            close = positive(frame, value);
        } else {
            return false;
        }
        return true;
    });
    if (!timeframe) return;
    if (close == 0.0 || !open_time || !close_time || !micros_from_ms(*close_time)) {
        frame.skip("candle", close == 0.0 ? "c" : !open_time ? "t" : "T");
        return;
    }
    const std::uint64_t length = kCandleLengthsMs[*timeframe];
    if (*open_time % length != 0 || *close_time != *open_time + length - 1) {
        frame.skip("candle", *open_time % length != 0 ? "t" : "T");
        return;
    }
    if (*open_time > state.candles.latest_open_ms) {
        state.candles.refused = CandleSlots::Refused{*timeframe, *open_time};
        return;
    }
    CandleSlot& slot = state.candles.slots[*timeframe];
    if (*open_time < slot.open_time_ms) return;
    if (slot.open_time_ms != 0 && slot.open_time_ms < *open_time) {
        out.emplace_back(EngineEvent::CandleClosed{slot.close_time_ms * 1000, slot.close, *timeframe});
    }
    slot = {*open_time, close, *close_time};
}

// ---- trades ---------------------------------------------------------------------------------

void map_trades(Frame& frame, od::array trades, std::vector<EngineEvent>& out) {
    for_each_element(frame, trades, [&](od::value& element) {
        od::object trade;
        if (element.get_object().get(trade)) return false;
        EngineEvent::Trade event;
        std::optional<std::uint64_t> ts_us;
        std::optional<std::uint64_t> tid;
        std::string_view users[2];  // views into the parser's string buffer, parsed once the side is known
        bool side_known = false;
        for_each_field(frame, trade, [&](std::string_view key, od::value& value) {
            if (key == "px") {
                event.px = positive(frame, value);
            } else if (key == "sz") {
                event.sz = positive(frame, value);
            } else if (key == "time") {
                ts_us = micros_of(frame, value);
            } else if (key == "tid") {
                tid = unsigned_number(frame, value);
            } else if (key == "side") {
                // Texts of a trade read in place rather than through text(): the hot path.
                std::string_view side;
                if (value.get_string().get(side)) check(frame, value);
                side_known = side == "A" || side == "B";
                event.side = side == "A" ? TradeSide::Sell : TradeSide::Buy;
            } else if (key == "users") {
                od::array list;
                if (!read(frame, value, list)) return true;
                int index = 0;
                for_each_element(frame, list, [&](od::value& user) {
                    if (index > 1) return false;
                    if (user.get_string().get(users[index])) check(frame, user);
                    ++index;
                    return true;
                });
            } else if (key == "liquidation") {
                bool is_null = false;
                if (value.is_null().get(is_null)) frame.broken = true;
                if (!is_null) check(frame, value);
                event.is_liquidation = !is_null;
            } else {
                return false;
            }
            return true;
        });
        if (!side_known) return true;
        if (event.px == 0.0 || event.sz == 0.0 || !ts_us || !tid) {
            frame.skip("trades", event.px == 0.0 ? "px" : event.sz == 0.0 ? "sz" : !ts_us ? "time" : "tid");
            return true;
        }
        event.ts_us = *ts_us;
        event.tid = *tid;
        const auto aggressor = parse_address(users[event.side == TradeSide::Sell ? 1 : 0]);
        if (aggressor && *aggressor != Address{}) event.taker = aggressor;
        out.emplace_back(event);
        return true;
    });
}

// ---- account fills --------------------------------------------------------------------------

// Views into the parser's string buffer, valid while the frame is mapped.
struct Fill {
    std::string_view coin;
    std::optional<std::string_view> dir;
    double px = 0.0;  // 0: none
    double sz = 0.0;
    std::optional<std::uint64_t> time_ms;
    std::optional<std::uint64_t> tid;
    std::optional<std::uint64_t> oid;
    std::optional<double> fee;  // negative for a rebate
};

bool is_entry(std::string_view dir) {
    return dir.starts_with("Open") || dir.find('>') != std::string_view::npos;
}

Direction entry_direction(std::string_view dir) {
    return dir.size() > 3 && dir.ends_with("Long") ? Direction::Long : Direction::Short;
}

Fill read_fill(Frame& frame, od::object object) {
    Fill fill;
    for_each_field(frame, object, [&](std::string_view key, od::value& value) {
        if (key == "coin") fill.coin = text(frame, value).value_or("");
        else if (key == "dir") fill.dir = text(frame, value);
        else if (key == "px") fill.px = positive(frame, value);
        else if (key == "sz") fill.sz = positive(frame, value);
        else if (key == "time") fill.time_ms = unsigned_number(frame, value);
        else if (key == "tid") fill.tid = unsigned_number(frame, value);
        else if (key == "oid") fill.oid = unsigned_number(frame, value);
        else if (key == "fee") fill.fee = signed_decimal(frame, value);
        else return false;
        return true;
    });
    return fill;
}

void map_user_fills(Frame& frame, od::array fills, bool snapshot, WsMappingState& state,
                    std::vector<EngineEvent>& out) {
    const bool first_snapshot = snapshot && !state.history_until_ms;
    if (first_snapshot) state.history_until_ms = 0;
    for_each_element(frame, fills, [&](od::value& element) {
        od::object object;
        if (!read(frame, element, object)) return true;
        const Fill fill = read_fill(frame, object);
        if (first_snapshot && fill.time_ms) state.history_until_ms = std::max(*state.history_until_ms, *fill.time_ms);
        if (fill.coin != state.coin) return true;
        // Without its time a fill can be told neither from history nor stamped.
        if (!fill.time_ms) {
            frame.skip("userFills", "time");
            return true;
        }
        const std::string dir_text = platform::text::debug_quoted(fill.dir.value_or(""));
        if (first_snapshot || (snapshot && *fill.time_ms <= *state.history_until_ms)) {
            log::debug(kTarget, "dropping historical fill from before engine start",
                       {{"dir", dir_text}, {"time", *fill.time_ms}, {"history_until", *state.history_until_ms}});
            return true;
        }
        // Without its id a fill cannot be told from its replay.
        if (!fill.tid) {
            frame.skip("userFills", "tid");
            return true;
        }
        if (state.seen_fills.contains(*fill.tid)) {
            log::debug(kTarget, "dropping duplicate fill replayed on reconnect",
                       {{"tid", *fill.tid}, {"max_tid", state.seen_fills.highest()}, {"dir", dir_text}});
            return true;
        }
        const auto ts_us = micros_from_ms(*fill.time_ms);
        if (!fill.dir || fill.px == 0.0 || fill.sz == 0.0 || !fill.oid || !ts_us) {
            frame.skip("userFills", !fill.dir ? "dir" : fill.px == 0.0 ? "px" : fill.sz == 0.0 ? "sz" : !fill.oid ? "oid" : "time");
            return true;
        }
        state.seen_fills.insert(*fill.tid);

        const std::string_view dir = *fill.dir;
        if (is_entry(dir)) {
            const Direction direction = entry_direction(dir);
            const bool flip = dir.find('>') != std::string_view::npos;
            log::write(flip ? log::Level::Warn : log::Level::Info, kTarget,
                       flip ? "direction flip fill \u2014 treating as entry" : "entry fill received from exchange",
                       {{"price", fill.px}, {"size", fill.sz}, {"dir", dir_text}, {"direction", display_name(direction)}});
            out.emplace_back(
                EngineEvent::Order{OrderEvent::EntryFilled{*fill.oid, fill.px, fill.sz, *ts_us, direction}, fill.fee});
        } else {
            log::info(kTarget, "exit fill received from exchange",
                      {{"price", fill.px}, {"size", fill.sz}, {"dir", dir_text}});
            out.emplace_back(EngineEvent::Order{OrderEvent::ExitFilled{*fill.oid, fill.px, fill.sz, *ts_us}, fill.fee});
        }
        return true;
    });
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

void map_order_updates(Frame& frame, od::array updates, const WsMappingState& state, std::vector<EngineEvent>& out) {
    for_each_element(frame, updates, [&](od::value& element) {
        od::object update;
        if (!read(frame, element, update)) return true;
        std::string_view coin;
        std::string_view status;
        std::optional<std::uint64_t> oid;
        for_each_field(frame, update, [&](std::string_view key, od::value& value) {
            if (key == "status") {
                status = text(frame, value).value_or("");
            } else if (key == "order") {
                od::object order;
                if (!read(frame, value, order)) return true;
                for_each_field(frame, order, [&](std::string_view order_key, od::value& order_value) {
                    if (order_key == "coin") coin = text(frame, order_value).value_or("");
                    else if (order_key == "oid") oid = unsigned_number(frame, order_value);
                    else return false;
                    return true;
                });
            } else {
                return false;
            }
            return true;
        });
        if (coin != state.coin) return true;
        if (!oid) {
            frame.skip("orderUpdates", "oid");
            return true;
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
        return true;
    });
}

// ---- one frame ------------------------------------------------------------------------------

enum class Kind { Unknown, Bbo, Book, AssetCtx, Candle, Trades, UserFills, OrderUpdates, Other };

Kind kind_of(std::string_view channel) {
    if (channel == "bbo") return Kind::Bbo;
    if (channel == "l2Book") return Kind::Book;
    if (channel == "activeAssetCtx") return Kind::AssetCtx;
    if (channel == "candle") return Kind::Candle;
    if (channel == "trades") return Kind::Trades;
    if (channel == "userFills") return Kind::UserFills;
    if (channel == "orderUpdates") return Kind::OrderUpdates;
    return Kind::Other;
}

std::string_view channel_name(Kind kind) {
    switch (kind) {
        case Kind::Bbo: return "bbo";
        case Kind::Book: return "l2Book";
        case Kind::AssetCtx: return "activeAssetCtx";
        case Kind::Candle: return "candle";
        case Kind::Trades: return "trades";
        case Kind::UserFills: return "userFills";
        case Kind::OrderUpdates: return "orderUpdates";
        case Kind::Unknown:
        case Kind::Other: break;
    }
    return "";
}

// The market channels give only events, which a broken frame takes back, so they are mapped as
// the frame is read; the account channels change the mapping state and log what they accept,
// so they are mapped only once the frame has read whole.
bool mapped_while_read(Kind kind) {
    return kind == Kind::Bbo || kind == Kind::Book || kind == Kind::AssetCtx || kind == Kind::Trades;
}

void map_data(Frame& frame, Kind kind, od::value& data, WsMappingState& state, std::vector<EngineEvent>& out) {
    od::object object;
    od::array array;
    switch (kind) {
        case Kind::Bbo:
            if (read(frame, data, object)) map_bbo(frame, object, out);
            break;
        case Kind::Book:
            if (read(frame, data, object)) map_book(frame, object, out);
            break;
        case Kind::AssetCtx:
            if (read(frame, data, object)) map_asset_ctx(frame, object, state, out);
            break;
        case Kind::Candle:
            if (read(frame, data, object)) map_candle(frame, object, state, out);
            break;
        case Kind::Trades:
            if (read(frame, data, array)) map_trades(frame, array, out);
            break;
        case Kind::UserFills:
            // Mapped only once the frame has read whole, so its members may be looked up in any order.
            if (read(frame, data, object)) {
                bool snapshot = false;
                if (object.find_field_unordered("isSnapshot").get_bool().get(snapshot)) snapshot = false;
                if (!object.find_field_unordered("fills").get_array().get(array))
                    map_user_fills(frame, array, snapshot, state, out);
            }
            break;
        case Kind::OrderUpdates:
            if (read(frame, data, array)) map_order_updates(frame, array, state, out);
            break;
        case Kind::Unknown:
        case Kind::Other:
            check(frame, data);
            break;
    }
}

// Reads the envelope's members in order: the first "channel" names the kind, the first "data"
// is mapped when its kind is mapped while read or on the `second_pass` (and checked otherwise),
// the rest are checked. Returns whether the data was mapped.
bool read_envelope(Frame& frame, od::object root, Kind& kind, bool second_pass, WsMappingState& state,
                   std::vector<EngineEvent>& out) {
    bool data_seen = false;
    bool mapped = false;
    for_each_field(frame, root, [&](std::string_view key, od::value& value) {
        if (key == "channel" && kind == Kind::Unknown) {
            std::string_view channel;
            kind = read(frame, value, channel) ? kind_of(channel) : Kind::Other;
            return true;
        }
        if (key != "data" || data_seen) return false;
        data_seen = true;
        if (!second_pass && !mapped_while_read(kind)) return false;
        map_data(frame, kind, value, state, out);
        mapped = true;
        return true;
    });
    return mapped;
}

// Whether the document has been read to its end: nothing but white space after its value.
bool read_to_end(od::document& doc) { return doc.current_location().error() == simdjson::OUT_OF_BOUNDS; }

// Drawn once: a random device takes microseconds to open.
std::uint64_t process_hash_key() {
    static const std::uint64_t key = [] {
        std::random_device source;
        return std::uint64_t{source()} << 32 | source();
    }();
    return key;
}

}  // namespace

SeenFills::SeenFills() : ids_(0, KeyedHash{process_hash_key()}) {}

// The finaliser of splitmix64 over the keyed id.
std::size_t SeenFills::KeyedHash::operator()(std::uint64_t tid) const noexcept {
    std::uint64_t x = tid ^ key;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return static_cast<std::size_t>(x ^ (x >> 31));
}

void SeenFills::insert(std::uint64_t tid) {
    if (!ids_.insert(tid).second) return;
    highest_ = std::max(highest_, tid);
    if (oldest_first_.size() < kCapacity) {
        oldest_first_.push_back(tid);
        return;
    }
    ids_.erase(oldest_first_[next_]);
    oldest_first_[next_] = tid;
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
    od::object root;
    if (state.parser.iterate(message.data(), length, message.capacity()).get(doc) || doc.get_object().get(root)) {
        log_skipped("", "frame");
        return;
    }
    const std::size_t first_event = out.size();
    state.skipped.clear();
    Frame frame{doc, state.skipped};
    Kind kind = Kind::Unknown;
    const bool mapped = read_envelope(frame, root, kind, false, state, out);
    if (kind == Kind::Other) {  // a channel the engine does not use, whatever it holds
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(first_event), out.end());
        return;
    }
    if (frame.broken || !read_to_end(doc)) {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(first_event), out.end());
        log_skipped(channel_name(kind), "frame");
        return;
    }
    if (kind == Kind::Unknown) return;
    if (!mapped) {
        // An account channel, or data before its channel: mapped now that the frame has read whole.
        doc.rewind();
        if (doc.get_object().get(root)) return;
        read_envelope(frame, root, kind, true, state, out);
    }
    for (const SkippedItem& item : state.skipped) log_skipped(item.channel, item.field);
}

}  // namespace brackwater::ingestion
