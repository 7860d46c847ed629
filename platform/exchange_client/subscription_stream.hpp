#pragma once
// The exchange's subscription stream as the readers see it. The live implementation
// (websocket_stream.hpp) connects in the background, reconnects after a drop, repeats every
// subscription on each new connection, keeps the exchange's heartbeat and replaces a
// connection whose reader accepted no message for a while; `ScriptedStream`
// (scripted_stream.hpp) replays items for reader tests.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <variant>

namespace platform::exchange_client {

struct Connected {
    friend bool operator==(const Connected&, const Connected&) = default;
};
struct Disconnected {
    friend bool operator==(const Disconnected&, const Disconnected&) = default;
};
struct Message {
    std::string text;  // one text frame as the exchange sent it (JSON)
    friend bool operator==(const Message&, const Message&) = default;
};
struct End {
    friend bool operator==(const End&, const End&) = default;
};

using StreamItem = std::variant<Connected, Disconnected, Message, End>;

class SubscriptionStream {
public:
    virtual ~SubscriptionStream() = default;

    // `subscription` is the exchange's subscription object, e.g. {"type":"trades","coin":"BTC"}.
    // Takes effect on the current connection and every later one; does not wait.
    virtual void subscribe(nlohmann::ordered_json subscription) = 0;

    // The next item; after End, End again. One reader at a time.
    virtual boost::asio::awaitable<StreamItem> next() = 0;

    // The reader accepted the message `next` returned last as data of its subscriptions: only
    // that shows the connection that brought it alive (not a pong, an acknowledgement, an error
    // or a frame it could not read).
    virtual void accepted() = 0;

    // Ends the stream: the connection is closed and End is delivered after what is queued.
    virtual void stop() = 0;
};

// {"method":"subscribe","subscription":{...}}, the frame sent for one subscription.
inline std::string subscribe_text(const nlohmann::ordered_json& subscription) {
    return nlohmann::ordered_json{{"method", "subscribe"}, {"subscription", subscription}}.dump();
}

// The exchange's subscription objects, keys in the exchange's documented order.
namespace subscriptions {
inline nlohmann::ordered_json coin(std::string_view type, std::string_view coin) {
    return {{"type", type}, {"coin", coin}};
}
inline nlohmann::ordered_json trades(std::string_view c) { return coin("trades", c); }
inline nlohmann::ordered_json l2_book(std::string_view c) { return coin("l2Book", c); }
inline nlohmann::ordered_json bbo(std::string_view c) { return coin("bbo", c); }
inline nlohmann::ordered_json active_asset_ctx(std::string_view c) { return coin("activeAssetCtx", c); }
inline nlohmann::ordered_json candle(std::string_view c, std::string_view interval) {
    return {{"type", "candle"}, {"coin", c}, {"interval", interval}};
}
inline nlohmann::ordered_json user(std::string_view type, std::string_view address) {
    return {{"type", type}, {"user", address}};
}
inline nlohmann::ordered_json user_fills(std::string_view address) { return user("userFills", address); }
inline nlohmann::ordered_json order_updates(std::string_view address) { return user("orderUpdates", address); }
inline nlohmann::ordered_json clearinghouse_state(std::string_view address) {
    return user("clearinghouseState", address);
}
inline nlohmann::ordered_json all_mids() { return {{"type", "allMids"}}; }
}  // namespace subscriptions

}  // namespace platform::exchange_client
