#pragma once
// Reads the exchange's all-mids message: {"channel":"allMids","data":{"mids":{"BTC":"97000.5",…}}}.

#include "app/state/mid_prices.hpp"

#include <simdjson.h>

#include <optional>
#include <string_view>

namespace tarnwell::market_feed {

class MidPriceParser {
public:
    // The message's mids, each price converted to the nearest double; an entry whose price
    // does not convert is left out. Nothing when the message is not an all-mids message.
    std::optional<MidPrices> parse(std::string_view message);

private:
    simdjson::ondemand::parser parser_;
    simdjson::padded_string buffer_;
    std::size_t expected_size_ = 0;  // the last message's count, to size the next map at once
};

}  // namespace tarnwell::market_feed
