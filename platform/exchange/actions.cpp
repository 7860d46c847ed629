/*
 * Builds orders from requests and writes order and cancel actions in three forms: MessagePack, a
 * JSON tree and compact JSON text. A request enters through make_order, which rejects unusable
 * prices and sizes and stores the rest as decimal text, so the encoders copy strings and do no
 * arithmetic. The three forms share no field list: a field added, renamed or moved in one must
 * change the same way in the others, or the JSON sent no longer matches what was hashed.
 */
#include "platform/exchange/actions.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "platform/exchange/price_rounding.hpp"
#include "platform/exchange/wire_decimal.hpp"

namespace platform::exchange {
namespace {

// The MessagePack and JSON tree encoders use this; append_json spells the same value inside its
// closing literal, so change both together.
constexpr std::string_view kGrouping = "na";

void encode_order(const Order& order, MsgpackWriter& writer) {
    // The header announces how many pairs follow: a, b, p, s, r and t make 6, and c makes 7. A
    // missing cloid leaves the key out instead of writing a null, so this condition must match the
    // one on the last block.
    writer.map_header(order.cloid ? 7 : 6);
    writer.string("a");
    writer.unsigned_int(order.asset);
    writer.string("b");
    writer.boolean(order.is_buy);
    writer.string("p");
    writer.string(order.limit_price);
    writer.string("s");
    writer.string(order.size);
    writer.string("r");
    writer.boolean(order.reduce_only);
    writer.string("t");
    writer.map_header(1);
    writer.string("limit");
    writer.map_header(1);
    writer.string("tif");
    writer.string(time_in_force_text(order.tif));
    if (order.cloid) {
        const auto text = order.cloid->text_chars();
        writer.string("c");
        writer.string(std::string_view(text.data(), text.size()));
    }
}

nlohmann::ordered_json order_json(const Order& order) {
    // ordered_json keeps keys in insertion order, so adding c afterwards puts it last, as
    // encode_order does.
    nlohmann::ordered_json json = {
        {"a", order.asset},
        {"b", order.is_buy},
        {"p", order.limit_price},
        {"s", order.size},
        {"r", order.reduce_only},
        {"t", {{"limit", {{"tif", time_in_force_text(order.tif)}}}}},
    };
    if (order.cloid) json["c"] = order.cloid->text();
    return json;
}

void append_uint(std::string& out, std::uint64_t value) {
    // Twenty characters hold the largest 64-bit value, 18446744073709551615, so to_chars cannot
    // run out of room. It writes no terminator, hence the append up to the end pointer.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    out.append(text);
    out.push_back('"');
}

void append_cloid(std::string& out, const ClientOrderId& cloid) {
    const auto text = cloid.text_chars();
    append_quoted(out, std::string_view(text.data(), text.size()));
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

// The shortest text of any double, "nan" and "inf" included.
std::string value_text(double value) {
    std::array<char, 32> text;
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

Result<void> check_positive(std::string_view field, double value) {
    if (std::isfinite(value) && value > 0.0) return {};
    return Error{"order " + std::string(field) + " " + value_text(value) + " is not a finite number above 0"};
}

// Checks the raw value before the rounded one, so the error shows the number the caller gave. For
// example, a size of 0.004 that rounds to 0 at 2 decimals gives "order size 0.004 rounds to 0 at 2
// decimals".
Result<double> rounded_positive(std::string_view field, double value, double rounded, unsigned decimals) {
    if (auto valid = check_positive(field, value); !valid) return valid.error();
    if (rounded > 0.0) return rounded;
    return Error{"order " + std::string(field) + " " + value_text(value) + " rounds to 0 at " +
                 std::to_string(decimals) + " decimals"};
}

}  // namespace

std::string_view time_in_force_text(TimeInForce tif) {
    switch (tif) {
        case TimeInForce::Ioc: return "Ioc";
        case TimeInForce::Gtc: return "Gtc";
    }
    // Reached only when tif holds a value outside the two enumerators, for instance after a cast.
    return "Ioc";
}

Result<Order> make_order(const LimitOrderRequest& request) {
    if (auto valid = check_positive("limit price", request.limit_price); !valid) return valid.error();
    if (auto valid = check_positive("size", request.size); !valid) return valid.error();
    auto price = wire_decimal(request.limit_price);
    if (!price) return price.error();
    auto size = wire_decimal(request.size);
    if (!size) return size.error();
    // Filled by position, so the values must follow the member order of Order. Price and size are
    // both strings: swapping them would still compile.
    return Order{request.asset,  request.is_buy, std::move(price).value(), std::move(size).value(),
                 request.reduce_only, request.tif, request.cloid};
}

Result<Order> make_order(LimitOrderRequest request, const MarketDecimals& decimals) {
    auto price = rounded_positive("limit price", request.limit_price,
                                  round_price(request.limit_price, decimals.max_price_decimals),
                                  decimals.max_price_decimals);
    if (!price) return price.error();
    auto size = rounded_positive("size", request.size, round_size(request.size, decimals.size_decimals),
                                 decimals.size_decimals);
    if (!size) return size.error();
    // The request was taken by value, so these writes leave the caller's copy alone. The
    // one-argument overload then checks the rounded numbers again and converts them to text.
    request.limit_price = *price;
    request.size = *size;
    return make_order(request);
}

void encode_msgpack(const OrderAction& action, MsgpackWriter& writer) {
    writer.map_header(3);
    writer.string("type");
    writer.string("order");
    writer.string("orders");
    writer.array_header(action.orders.size());
    for (const Order& order : action.orders) encode_order(order, writer);
    writer.string("grouping");
    writer.string(kGrouping);
}

void encode_msgpack(const CancelByCloidAction& action, MsgpackWriter& writer) {
    writer.map_header(2);
    writer.string("type");
    writer.string("cancelByCloid");
    writer.string("cancels");
    writer.array_header(action.cancels.size());
    for (const Cancel& cancel : action.cancels) {
        // The named local keeps the characters alive while the string_view below points into them.
        const auto text = cancel.cloid.text_chars();
        writer.map_header(2);
        writer.string("asset");
        writer.unsigned_int(cancel.asset);
        writer.string("cloid");
        writer.string(std::string_view(text.data(), text.size()));
    }
}

nlohmann::ordered_json to_json(const OrderAction& action) {
    nlohmann::ordered_json orders = nlohmann::ordered_json::array();
    for (const Order& order : action.orders) orders.push_back(order_json(order));
    return {{"type", "order"}, {"orders", std::move(orders)}, {"grouping", kGrouping}};
}

nlohmann::ordered_json to_json(const CancelByCloidAction& action) {
    nlohmann::ordered_json cancels = nlohmann::ordered_json::array();
    for (const Cancel& cancel : action.cancels) {
        cancels.push_back({{"asset", cancel.asset}, {"cloid", cancel.cloid.text()}});
    }
    return {{"type", "cancelByCloid"}, {"cancels", std::move(cancels)}};
}

// Appends to whatever out already holds and does not clear it. An order without a cloid that buys
// 2 of asset 3 at 100.5 comes out as
// {"a":3,"b":true,"p":"100.5","s":"2","r":false,"t":{"limit":{"tif":"Ioc"}}}.
void append_json(std::string& out, const OrderAction& action) {
    out.append(R"({"type":"order","orders":[)");
    bool first = true;
    for (const Order& order : action.orders) {
        if (!first) out.push_back(',');
        first = false;
        out.append(R"({"a":)");
        append_uint(out, order.asset);
        out.append(R"(,"b":)").append(bool_text(order.is_buy));
        out.append(R"(,"p":)");
        append_quoted(out, order.limit_price);
        out.append(R"(,"s":)");
        append_quoted(out, order.size);
        out.append(R"(,"r":)").append(bool_text(order.reduce_only));
        out.append(R"(,"t":{"limit":{"tif":)");
        append_quoted(out, time_in_force_text(order.tif));
        // Closes limit and t but not the order, since c may still follow.
        out.append("}}");
        if (order.cloid) {
            out.append(R"(,"c":)");
            append_cloid(out, *order.cloid);
        }
        out.push_back('}');
    }
    out.append(R"(],"grouping":"na"})");
}

void append_json(std::string& out, const CancelByCloidAction& action) {
    out.append(R"({"type":"cancelByCloid","cancels":[)");
    bool first = true;
    for (const Cancel& cancel : action.cancels) {
        // The comma goes before an element, not after it, so an empty list gives [] and no comma
        // trails.
        if (!first) out.push_back(',');
        first = false;
        out.append(R"({"asset":)");
        append_uint(out, cancel.asset);
        out.append(R"(,"cloid":)");
        append_cloid(out, cancel.cloid);
        out.push_back('}');
    }
    out.append("]}");
}

}  // namespace platform::exchange
