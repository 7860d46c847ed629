#include "app/market_feed/mid_price_parser.hpp"

#include "platform/json_input/bounded_parse.hpp"
#include "platform/text/float_text.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

namespace tarnwell::market_feed {
namespace {

namespace od = simdjson::ondemand;

bool digit(char c) { return c >= '0' && c <= '9'; }

// A JSON number's text as simdjson hands it over, without the white space after it.
std::string_view number_text(od::value& value) {
    std::string_view text = value.raw_json_token();
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// JSON's number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view text) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && digit(text[i])) ++i;
        return i > start;
    };
    if (i < text.size() && text[i] == '-') ++i;
    if (i < text.size() && text[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < text.size() && text[i] == '.' && (++i, !digits())) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == text.size();
}

// Calls read(key, value) for each member, in order; false at the first member that is broken
// or that `read` refuses.
template <class Read>
bool read_members(od::object object, Read&& read) {
    for (auto field : object) {
        std::string_view key;
        od::value value;
        if (field.unescaped_key().get(key) != simdjson::SUCCESS || field.value().get(value) != simdjson::SUCCESS ||
            !read(key, value))
            return false;
    }
    return true;
}

template <class Read>
bool read_members(od::value value, Read&& read) {
    od::object object;
    return value.get_object().get(object) == simdjson::SUCCESS && read_members(object, read);
}

// Reads the whole value, so that a syntax error anywhere in it is found: On Demand checks only
// what is read. `depth` counts the containers around the value.
bool well_formed(od::value value, int depth) {
    od::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS) return false;
    switch (type) {
        case od::json_type::object:
            return depth < platform::json_input::kMaxDepth &&
                   read_members(value, [depth](std::string_view, od::value member) { return well_formed(member, depth + 1); });
        case od::json_type::array: {
            od::array array;
            if (depth >= platform::json_input::kMaxDepth || value.get_array().get(array) != simdjson::SUCCESS) return false;
            for (auto element : array) {
                od::value item;
                if (element.get(item) != simdjson::SUCCESS || !well_formed(item, depth + 1)) return false;
            }
            return true;
        }
        case od::json_type::string: {
            std::string_view text;
            return value.get_string().get(text) == simdjson::SUCCESS;
        }
        case od::json_type::number: return is_json_number(number_text(value));
        case od::json_type::boolean: {
            bool flag = false;
            return value.get_bool().get(flag) == simdjson::SUCCESS;
        }
        case od::json_type::null: {
            bool null = false;
            return value.is_null().get(null) == simdjson::SUCCESS && null;
        }
    }
    return false;
}

}  // namespace

// Mid prices sit three containers deep: the message, "data" and "mids".
bool MidPriceParser::read_mids(od::value value) {
    return read_members(value, [this](std::string_view coin, od::value price) {
        // Decimals are converted with from_chars: simdjson 3.0.1 misreads long ones
        // ("0.100000000000000000000" as 0.0077…), in strings and in numbers alike.
        std::string_view text;
        const auto as_text = price.get_string().get(text);
        od::json_type type;
        if (as_text == simdjson::SUCCESS) {
            add(coin, platform::text::parse_decimal(text));
        } else if (as_text != simdjson::INCORRECT_TYPE || price.type().get(type) != simdjson::SUCCESS) {
            return false;
        } else if (type == od::json_type::number) {
            text = number_text(price);
            if (!is_json_number(text)) return false;
            add(coin, platform::text::parse_decimal(text));
        } else if (well_formed(price, 3)) {
            add(coin, std::nullopt);
        } else {
            return false;
        }
        return true;
    });
}

bool MidPriceParser::read_data(od::value value, bool& has_mids) {
    return read_members(value, [&](std::string_view name, od::value member) {
        if (name != "mids") return well_formed(member, 2);
        if (has_mids) return false;  // a second "mids" is as broken as a bad one
        has_mids = true;
        return read_mids(member);
    });
}

void MidPriceParser::add(std::string_view coin, std::optional<double> price) {
    if ((entries_.size() + 1) * 2 > slots_.size()) {
        slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0);
        for (std::uint32_t i = 0; i < entries_.size(); ++i) slots_[free_slot(entries_[i].coin)] = i + 1;
    }
    const std::size_t slot = free_slot(coin);
    if (slots_[slot] != 0) {
        entries_[slots_[slot] - 1].price = price;  // named again: the first place, the last price
        return;
    }
    slots_[slot] = static_cast<std::uint32_t>(entries_.size() + 1);
    entries_.push_back({coin, price});
}

std::size_t MidPriceParser::free_slot(std::string_view coin) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = std::hash<std::string_view>{}(coin) & mask;
    while (slots_[slot] != 0 && entries_[slots_[slot] - 1].coin != coin) slot = (slot + 1) & mask;
    return slot;
}

std::optional<MidPrices> MidPriceParser::parse(std::string_view message) {
    if (message.empty()) return std::nullopt;
    if (buffer_.size() < message.size()) buffer_ = simdjson::padded_string(message.size() + message.size() / 2);
    std::memcpy(buffer_.data(), message.data(), message.size());

    od::document document;
    od::object root;
    if (parser_.iterate(buffer_.data(), message.size(), buffer_.size() + simdjson::SIMDJSON_PADDING).get(document) !=
            simdjson::SUCCESS ||
        document.get_object().get(root) != simdjson::SUCCESS)
        return std::nullopt;

    // Every member is read, so a message that is broken anywhere is dropped whole.
    entries_.clear();
    std::fill(slots_.begin(), slots_.end(), 0);
    bool all_mids = false;
    bool has_mids = false;
    const bool read = read_members(root, [&](std::string_view key, od::value value) {
        if (key == "data") return read_data(value, has_mids);
        if (key != "channel") return well_formed(value, 1);
        std::string_view channel;
        all_mids = value.get_string().get(channel) == simdjson::SUCCESS && channel == "allMids";
        return all_mids;
    });
    if (!read) return std::nullopt;
    // Anything after the message's object is a broken message too.
    const char* trailing = nullptr;
    if (document.current_location().get(trailing) != simdjson::OUT_OF_BOUNDS) return std::nullopt;
    if (!all_mids || !has_mids) return std::nullopt;

    MidPrices prices;
    prices.reserve(expected_size_);
    for (const Entry& entry : entries_) {
        if (entry.price) prices.emplace_back(entry.coin, *entry.price);
    }
    expected_size_ = prices.size();
    return prices;
}

}  // namespace tarnwell::market_feed
