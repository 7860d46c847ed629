#pragma once
// The exchange actions we sign, in the exchange's published wire form. Field order is
// part of the signature (the action is hashed as MessagePack), so both encoders below
// keep it exactly: order action `type, orders, grouping`; order `a, b, p, s, r, t, c`;
// cancel action `type, cancels`; cancel `asset, cloid`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/exchange/client_order_id.hpp"
#include "platform/exchange/msgpack_writer.hpp"
#include "platform/result/result.hpp"

namespace platform::exchange {

enum class TimeInForce { Ioc, Gtc };

// "Ioc" / "Gtc".
std::string_view time_in_force_text(TimeInForce tif);

// One limit order; prices and sizes are already wire decimals.
struct Order {
    std::uint32_t asset = 0;
    bool is_buy = false;
    std::string limit_price;
    std::string size;
    bool reduce_only = false;
    TimeInForce tif = TimeInForce::Ioc;
    std::optional<ClientOrderId> cloid;
};

struct LimitOrderRequest {
    std::uint32_t asset = 0;
    bool is_buy = false;
    // Already on the tick and at the size decimals, unless make_order is given the market's
    // decimals to round them with.
    double limit_price = 0.0;
    double size = 0.0;
    bool reduce_only = false;
    TimeInForce tif = TimeInForce::Ioc;
    std::optional<ClientOrderId> cloid;
};

// Converts price and size to wire decimals. Fails, naming the field and its value, when
// either is not finite or not above 0: no such order is ever signed.
Result<Order> make_order(const LimitOrderRequest& request);

// A market's order decimals: sizes to `size_decimals`, prices as round_price allows.
struct MarketDecimals {
    unsigned size_decimals = 0;
    unsigned max_price_decimals = 6;
};

// make_order for a request whose price and size are not rounded yet: they are rounded onto
// the market's decimals first, and one that rounds to 0 fails as well.
Result<Order> make_order(LimitOrderRequest request, const MarketDecimals& decimals);

// An "order" action: no vault, no builder; grouping is always "na".
struct OrderAction {
    std::vector<Order> orders;
};

struct Cancel {
    std::uint32_t asset = 0;
    ClientOrderId cloid;
};

// A "cancelByCloid" action.
struct CancelByCloidAction {
    std::vector<Cancel> cancels;
};

void encode_msgpack(const OrderAction& action, MsgpackWriter& writer);
void encode_msgpack(const CancelByCloidAction& action, MsgpackWriter& writer);

nlohmann::ordered_json to_json(const OrderAction& action);
nlohmann::ordered_json to_json(const CancelByCloidAction& action);

// The same JSON as compact text, written straight into `out` (the order path's fast form;
// every string in these actions is plain ASCII that needs no escaping).
void append_json(std::string& out, const OrderAction& action);
void append_json(std::string& out, const CancelByCloidAction& action);

}  // namespace platform::exchange
