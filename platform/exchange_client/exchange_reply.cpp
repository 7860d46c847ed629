/*
 * Turns an HTTP reply into a typed response, then into order statuses or a plain cancel success.
 * The path is classify_exchange_reply first, then order_statuses or cancel_outcome on its result,
 * which check that the response type is the one the caller expects. No state is kept between
 * calls. Failures come back as Error values, and text quoted from the reply passes through
 * text::reply_excerpt first.
 */
#include "platform/exchange_client/exchange_reply.hpp"

#include "platform/json_input/bounded_parse.hpp"
#include "platform/text/clip.hpp"

namespace platform::exchange_client {
namespace {

using nlohmann::json;

// Only a leading ASCII a-z is changed, so "cancel" becomes "Cancel"; empty text and other first
// characters come back as they were.
std::string capitalised(std::string_view text) {
    std::string out(text);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// The "oid" of a resting or filled status: an unsigned 64-bit integer. A fraction, a negative
// or a larger number is refused rather than converted (which would be undefined for 1e300).
Result<std::uint64_t> order_id(const json& status, const json& body) {
    // find gives end() on a value that is not an object, so a body such as a bare string also ends
    // in the oid error instead of an exception.
    const auto oid = body.find("oid");
    if (oid == body.end() || !oid->is_number_integer() || (!oid->is_number_unsigned() && oid->get<std::int64_t>() < 0))
        return Error{"malformed order status: oid is not an unsigned 64-bit integer: " + text::reply_excerpt(status.dump())};
    return oid->get<std::uint64_t>();
}

// The bare string "success" keeps the default kind, Success. Other statuses are objects with one
// key, and that key picks the kind and which fields are filled.
Result<OrderStatus> decode_status(const json& value) {
    OrderStatus status;
    if (value.is_string()) {
        if (value.get<std::string>() != "success") return Error{"unknown order status: " + text::reply_excerpt(value.dump())};
        return status;
    }
    // The size check also guarantees that begin() below points at an entry, which an empty object
    // would not have.
    if (!value.is_object() || value.size() != 1) return Error{"unknown order status: " + text::reply_excerpt(value.dump())};
    const auto entry = value.begin();
    const std::string& key = entry.key();
    const json& body = entry.value();
    // get throws when an "error" body is not a string, and at throws when totalSz or avgPx is
    // missing; both end as a malformed status error.
    try {
        if (key == "error") {
            status.kind = OrderStatus::Kind::Error;
            status.error = text::reply_excerpt(body.get<std::string>());
        } else if (key == "resting") {
            status.kind = OrderStatus::Kind::Resting;
            const auto oid = order_id(value, body);
            if (!oid) return oid.error();
            status.oid = *oid;
            // A missing or non-string cloid is not an error; the field just stays empty.
            if (auto cloid = body.find("cloid"); cloid != body.end() && cloid->is_string())
                status.cloid = cloid->get<std::string>();
        } else if (key == "filled") {
            status.kind = OrderStatus::Kind::Filled;
            const auto oid = order_id(value, body);
            if (!oid) return oid.error();
            status.oid = *oid;
            const json& total = body.at("totalSz");
            const json& average = body.at("avgPx");
            // dump would put quotes around a string, so strings are taken as they are and only
            // other values are dumped: "1.5" and 1.5 both give 1.5.
            status.total_sz = total.is_string() ? total.get<std::string>() : total.dump();
            status.avg_px = average.is_string() ? average.get<std::string>() : average.dump();
        } else {
            return Error{"unknown order status: " + text::reply_excerpt(value.dump())};
        }
    } catch (const json::exception&) {
        return Error{"malformed order status: " + text::reply_excerpt(value.dump())};
    }
    return status;
}

// Gives one status per entry, in reply order, or an error: the first entry that fails to decode
// discards the whole list, so positions never shift.
Result<std::vector<OrderStatus>> statuses_of(const ExchangeResponse& response, std::string_view type) {
    if (response.type != type) return Error{"unexpected response type: " + response.debug_text()};
    // operator[] on a const json requires the key to exist, hence the contains test before it.
    const json* statuses = response.data.is_object() && response.data.contains("statuses")
                               ? &response.data["statuses"]
                               : nullptr;
    if (!statuses || !statuses->is_array())
        return Error{"malformed " + std::string(type) + " response: " + text::reply_excerpt(response.data.dump())};
    std::vector<OrderStatus> out;
    for (const auto& entry : *statuses) {
        auto status = decode_status(entry);
        if (!status) return status.error();
        out.push_back(std::move(status).value());
    }
    return out;
}

}  // namespace

std::string http_status_error(unsigned status, std::string_view body) {
    return "HTTP " + std::to_string(status) + " body=" + text::reply_excerpt(body);
}

// A response of type "cancel" with data {"statuses":["success"]} gives Cancel { data:
// {"statuses":["success"]} }; with null data only the capitalised type is written.
std::string ExchangeResponse::debug_text() const {
    std::string out = capitalised(type);
    if (!data.is_null()) out += " { data: " + text::reply_excerpt(data.dump()) + " }";
    return out;
}

std::string OrderStatus::debug_text() const {
    switch (kind) {
        case Kind::Success: return "Success";
        case Kind::Resting:
            return "Resting { oid: " + std::to_string(oid) + ", cloid: " +
                   (cloid ? "Some(\"" + *cloid + "\")" : std::string("None")) + " }";
        case Kind::Filled:
            return "Filled { total_sz: \"" + total_sz + "\", avg_px: \"" + avg_px + "\", oid: " + std::to_string(oid) + " }";
        case Kind::Error: return "Error(\"" + error + "\")";
    }
    // Reached only if kind holds a value outside its four enumerators.
    return "Unknown";
}

Result<ExchangeResponse> classify_exchange_reply(const net::HttpResponse& reply) {
    // The HTTP status is tested before parsing, so an error page that is not JSON is reported with
    // its status and not as a malformed reply.
    if (!reply.success()) return Error{http_status_error(reply.status, reply.body)};
    const auto parsed = json_input::parse_bounded(reply.body);
    if (!parsed || !parsed->is_object()) return Error{"malformed exchange reply: " + text::reply_excerpt(reply.body)};
    const json& body = *parsed;
    const auto status = body.find("status");
    const auto response = body.find("response");
    if (status == body.end() || !status->is_string() || response == body.end())
        return Error{"malformed exchange reply: " + text::reply_excerpt(reply.body)};
    // Handled before the checks on "type", because here the response is normally plain text rather
    // than an object. Anything else is dumped as JSON so its content still reaches the error.
    if (*status == "err") {
        return Error{text::reply_excerpt(response->is_string() ? response->get_ref<const std::string&>() : response->dump())};
    }
    if (*status != "ok" || !response->is_object() || !response->contains("type") || !(*response)["type"].is_string())
        return Error{"malformed exchange reply: " + text::reply_excerpt(reply.body)};
    ExchangeResponse out;
    out.type = (*response)["type"].get<std::string>();
    // Without "data" the field keeps its default JSON null, the same as an explicit null.
    if (auto data = response->find("data"); data != response->end()) out.data = *data;
    return out;
}

Result<std::vector<OrderStatus>> order_statuses(const ExchangeResponse& response) {
    return statuses_of(response, "order");
}

// Looks at the type alone, so a cancel whose data is absent or has an unexpected shape still
// succeeds.
Result<void> cancel_outcome(const ExchangeResponse& response) {
    if (response.type != "cancel") return Error{"unexpected response type: " + response.debug_text()};
    return {};
}

}  // namespace platform::exchange_client
