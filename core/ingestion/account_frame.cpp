/*
 * Turns one text frame into an account result in stages: the text is parsed while repeated keys
 * are noted, the envelope is taken apart, its data becomes a clearinghouse state, and that is
 * reduced to an equity event for one coin. A failure before the channel is known to be the account
 * one makes the frame ignored; a later one is reported with an error text. The later stages work
 * on pointers and references into the JSON that read_account_frame holds.
 */
#include "core/ingestion/account_frame.hpp"

#include "platform/exchange_client/info_types.hpp"
#include "platform/json_input/bounded_parse.hpp"
#include "platform/text/float_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <vector>

namespace brackwater::ingestion {
namespace {

using nlohmann::json;
namespace ec = platform::exchange_client;

constexpr std::string_view kAccountChannel = "clearinghouseState";

struct DuplicateKey {
    bool in_root = false;  // a key of the envelope object itself
    std::string key;
};

struct ParsedText {
    json value;
    std::optional<DuplicateKey> duplicate;  // the first key given twice, if any
};

// One JSON value with only whitespace after it, nested no deeper than the peer limit;
// remembers the first repeated key of any object.
std::optional<ParsedText> parse_text(std::string_view text) {
    // The JSON library takes a NUL byte for the end of the input, so anything behind it would go
    // unread instead of failing the parse.
    if (platform::json_input::holds_nul(text)) return std::nullopt;
    ParsedText parsed;
    // One key list per object now open, innermost last, so the same key in two different objects
    // is no duplicate.
    std::vector<std::vector<std::string>> open_objects;
    bool root_is_object = false;
    bool first_event = true;
    bool too_deep = false;
    auto track = [&](int depth, json::parse_event_t event, json& token) {
        const bool starts = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        // Depth is 0 for the root, so kMaxDepth nested levels pass and one more does not. After
        // that each call returns before open_objects is touched, since the refused container was
        // not pushed.
        if (starts && depth >= platform::json_input::kMaxDepth) too_deep = true;
        if (too_deep) return false;
        if (first_event) {
            root_is_object = event == json::parse_event_t::object_start;
            first_event = false;
        }
        switch (event) {
            case json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case json::parse_event_t::object_end: open_objects.pop_back(); break;
            case json::parse_event_t::key: {
                auto& keys = open_objects.back();
                const std::string& key = token.get_ref<const std::string&>();
                if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
                    keys.push_back(key);
                } else if (!parsed.duplicate) {
                    // For ["clearinghouseState", {"a":1,"a":2}] one object is open at the repeat,
                    // yet the root is an array, so the key does not count as the envelope's.
                    parsed.duplicate = DuplicateKey{root_is_object && open_objects.size() == 1, key};
                }
                break;
            }
            default: break;
        }
        return true;
    };
    parsed.value = json::parse(text, track, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error or trailing text gives a discarded value. Depth needs
    // its own test, because a callback that returns false drops a part without failing the parse.
    if (too_deep || parsed.value.is_discarded()) return std::nullopt;
    return parsed;
}

// The data pointer leads into the ParsedText the envelope was read from, so an envelope must not
// outlive it.
struct Envelope {
    std::string channel;
    const json* data = nullptr;
};

std::optional<Envelope> read_envelope(const ParsedText& parsed) {
    const json& value = parsed.value;
    if (parsed.duplicate && parsed.duplicate->in_root) return std::nullopt;
    const json* channel = nullptr;
    const json* data = nullptr;
    if (value.is_object()) {
        auto c = value.find("channel");
        auto d = value.find("data");
        if (c == value.end() || d == value.end()) return std::nullopt;
        channel = &*c;
        data = &*d;
    } else if (value.is_array() && value.size() == 2) {
        channel = &value[0];
        data = &value[1];
    } else {
        return std::nullopt;
    }
    if (!channel->is_string()) return std::nullopt;
    return Envelope{channel->get<std::string>(), data};
}

// A repeated key refuses the data before its shape is looked at, even when the key lies outside
// the account record.
platform::Result<ec::ClearinghouseState> read_account_data(const json& data, const ParsedText& parsed) {
    if (parsed.duplicate) return platform::Error{"duplicate field `" + parsed.duplicate->key + "`"};
    if (data.is_object()) {
        auto record = data.find("clearinghouseState");
        if (record == data.end()) return platform::Error{"missing field `clearinghouseState`"};
        return ec::parse_clearinghouse_state(*record);
    }
    if (data.is_array()) {
        if (data.size() != 1) {
            return platform::Error{"invalid length " + std::to_string(data.size()) +
                                   ", expected an array of one element"};
        }
        return ec::parse_clearinghouse_state(data[0]);
    }
    return platform::Error{std::string("invalid type: ") + data.type_name() + ", expected an object or an array"};
}

// A decimal the record holds as text no double holds ("1e400", "1e-400"): read as 0 it would
// pass for no equity, a flat position or no entry price, so the whole state is refused.
platform::Result<double> number_at(std::string_view path, const ec::Decimal& value) {
    auto number = platform::text::read_decimal(value.text);
    if (!number) return platform::Error{"clearinghouseState." + std::string(path) + ": " + number.message()};
    return number;
}

// All three amounts are converted before one is chosen, so an unreadable one refuses the state
// even if it would not have counted. Cross 0, margin 120 and withdrawable 150 give 150; cross 80,
// margin 120 and withdrawable 50 give 80.
AccountFrame equity_of(const ec::ClearinghouseState& state, std::string_view coin) {
    const auto cross = number_at("crossMarginSummary.accountValue", state.cross_margin_summary.account_value);
    if (!cross) return AccountStateInvalid{cross.message()};
    const auto margin = number_at("marginSummary.accountValue", state.margin_summary.account_value);
    if (!margin) return AccountStateInvalid{margin.message()};
    const auto withdrawable = number_at("withdrawable", state.withdrawable);
    if (!withdrawable) return AccountStateInvalid{withdrawable.message()};
    const double equity = std::max(*cross > 0.0 ? *cross : *margin, *withdrawable);
    // The negated test also catches a NaN. It comes before the time and position checks, so an
    // account without equity is not refused for those.
    if (!(equity > 0.0)) return NoEquity{};

    const auto ts_us = micros_from_ms(state.time);
    if (!ts_us) return AccountStateInvalid{"time out of range: " + std::to_string(state.time)};
    // The zeros stay when no position is in the coin, and the entry price stays 0 when the
    // matching position gives none.
    EngineEvent::Equity event{equity, *ts_us, 0.0, 0.0};
    for (std::size_t i = 0; i < state.asset_positions.size(); ++i) {
        const auto& position = state.asset_positions[i].position;
        // Positions in other coins are not converted here, so a size there that no double holds
        // does not refuse the state.
        if (position.coin != coin) continue;
        const std::string path = "assetPositions[" + std::to_string(i) + "].position.";
        const auto size = number_at(path + "szi", position.szi);
        if (!size) return AccountStateInvalid{size.message()};
        event.position_size = *size;
        if (position.entry_px) {
            const auto entry_price = number_at(path + "entryPx", *position.entry_px);
            if (!entry_price) return AccountStateInvalid{entry_price.message()};
            event.entry_price = *entry_price;
        }
        break;
    }
    return event;
}

}  // namespace

AccountFrame read_account_frame(std::string_view text, std::string_view coin) {
    const auto parsed = parse_text(text);
    if (!parsed) return FrameIgnored{};
    const auto envelope = read_envelope(*parsed);
    if (!envelope || envelope->channel != kAccountChannel) return FrameIgnored{};
    auto state = read_account_data(*envelope->data, *parsed);
    if (!state) return AccountStateInvalid{state.message()};
    return equity_of(*state, coin);
}

std::string account_subscription_text(const platform::crypto::Address& user, std::string_view coin) {
    nlohmann::ordered_json subscription;
    subscription["type"] = kAccountChannel;
    subscription["user"] = platform::crypto::checksum_text(user);
    // A coin "abc:XYZ" gives the dex "abc"; "XYZ" and ":XYZ" give no dex field.
    if (const auto colon = coin.find(':'); colon != std::string_view::npos && colon > 0) {
        subscription["dex"] = coin.substr(0, colon);
    }
    nlohmann::ordered_json message;
    message["method"] = "subscribe";
    message["subscription"] = std::move(subscription);
    return message.dump();
}

}  // namespace brackwater::ingestion
