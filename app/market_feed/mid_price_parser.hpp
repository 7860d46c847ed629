#pragma once
// Reads the exchange's all-mids message: {"channel":"allMids","data":{"mids":{"BTC":"97000.5",…}}}.

#include "app/state/mid_prices.hpp"

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwell::market_feed {

class MidPriceParser {
public:
    // The message's mids, each price converted to the nearest double; an entry whose price
    // does not convert is left out, and a coin named twice keeps its last price, once.
    // Nothing when the message is not an all-mids message or is not well-formed JSON
    // anywhere (nested deeper than 64 levels included).
    std::optional<MidPrices> parse(std::string_view message);

private:
    struct Entry {
        std::string_view coin;  // in the parser's string buffer, until the next message
        std::optional<double> price;
    };

    bool read_data(simdjson::ondemand::value value, bool& has_mids);
    bool read_mids(simdjson::ondemand::value value);
    void add(std::string_view coin, std::optional<double> price);
    // The slot that holds `coin`, else the free one where it would go.
    std::size_t free_slot(std::string_view coin) const;

    simdjson::ondemand::parser parser_;
    simdjson::padded_string buffer_;
    // This message's coins in order, and an open-addressing index of them (entry + 1, 0 = free)
    // to find a coin named twice; both reused from message to message.
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_;
    std::size_t expected_size_ = 0;  // the last message's count, to size the next map at once
};

}  // namespace tarnwell::market_feed
