#pragma once
// Replies of "/exchange": an "ok" reply carries a typed response, an "err" reply a text.
// The error texts are the ones the order path logs and stores as rejection reasons.

#include "platform/net/http_client.hpp"
#include "platform/result/result.hpp"
#include "platform/text/clip.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::exchange_client {

// Longest reply body quoted in an "HTTP {status} body={body}" error.
inline constexpr std::size_t kMaxQuotedBody = text::kQuotedReplyLimit;

// "HTTP {status} body={body}", the body cut to kMaxQuotedBody bytes (on a UTF-8 boundary).
std::string http_status_error(unsigned status, std::string_view body);

struct ExchangeResponse {
    std::string type;     // "order", "cancel", "default", ...
    nlohmann::json data;  // null when the response has none

    std::string debug_text() const;  // `Cancel { statuses: [...] }`-like, for error texts
};

struct OrderStatus {
    enum class Kind : std::uint8_t { Success, Resting, Filled, Error };
    Kind kind = Kind::Success;
    std::uint64_t oid = 0;             // Resting, Filled
    std::optional<std::string> cloid;  // Resting, when the order carried one
    std::string total_sz;              // Filled
    std::string avg_px;                // Filled
    std::string error;                 // Error: the exchange's text

    std::string debug_text() const;  // "Resting { oid: 7, cloid: Some(\"0x..\") }"
};

// A reply whose HTTP status is outside 200..299 -> http_status_error; {"status":"err"} ->
// the exchange's text; anything that is not an exchange reply -> a decoding error. Every text
// taken from the reply is cut like a quoted body.
Result<ExchangeResponse> classify_exchange_reply(const net::HttpResponse& reply);

// The statuses of an "order" response, in order; any other type ->
// "unexpected response type: {debug text}".
Result<std::vector<OrderStatus>> order_statuses(const ExchangeResponse& response);

// Success for any "cancel" response, whatever its per-order statuses say (they are not
// read); any other type -> as above.
Result<void> cancel_outcome(const ExchangeResponse& response);

}  // namespace platform::exchange_client
