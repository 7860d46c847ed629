#include "app/market_feed/mid_price_parser.hpp"

#include "platform/text/float_text.hpp"

#include <cstring>

namespace tarnwell::market_feed {

std::optional<MidPrices> MidPriceParser::parse(std::string_view message) {
    if (buffer_.size() < message.size()) buffer_ = simdjson::padded_string(message.size() + message.size() / 2);
    std::memcpy(buffer_.data(), message.data(), message.size());

    auto document = parser_.iterate(buffer_.data(), message.size(), buffer_.size() + simdjson::SIMDJSON_PADDING);
    std::string_view channel;
    if (document["channel"].get_string().get(channel) != simdjson::SUCCESS || channel != "allMids") return std::nullopt;
    simdjson::ondemand::object mids;
    if (document["data"]["mids"].get_object().get(mids) != simdjson::SUCCESS) return std::nullopt;

    MidPrices prices;
    prices.reserve(expected_size_);
    for (auto field : mids) {
        std::string_view coin;
        if (field.unescaped_key().get(coin) != simdjson::SUCCESS) return std::nullopt;
        auto value = field.value();
        std::optional<double> price;
        std::string_view text;
        double number = 0.0;
        if (value.get_string().get(text) == simdjson::SUCCESS) {
            price = platform::text::parse_decimal(text);
        } else if (value.get_double().get(number) == simdjson::SUCCESS) {
            price = number;
        }
        if (price) prices.emplace_back(coin, *price);
    }
    expected_size_ = prices.size();
    return prices;
}

}  // namespace tarnwell::market_feed
