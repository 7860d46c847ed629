#pragma once
// The latest mid price of every market, as the market feed last published it.

#include "platform/runtime/latest.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace tarnwell {

// Coin name as the exchange writes it, and its mid price, in the order of the exchange's message
// (whose object has each coin once).
using MidPrices = std::vector<std::pair<std::string, double>>;

using MidPricePublisher = platform::runtime::LatestPublisher<MidPrices>;
using MidPriceReader = platform::runtime::LatestReader<MidPrices>;

// {"BTC": 97000.5, ...}, members in the map's order.
inline nlohmann::ordered_json to_json(const MidPrices& prices) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // Coins are unique, so members are appended without the object's duplicate search.
    auto& members = static_cast<std::vector<std::pair<const std::string, nlohmann::ordered_json>>&>(
        object.get_ref<nlohmann::ordered_json::object_t&>());
    members.reserve(prices.size());
    for (const auto& [coin, price] : prices) members.emplace_back(coin, price);
    return object;
}

}  // namespace tarnwell
