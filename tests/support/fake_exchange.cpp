/*
 * Plays both sides of the traffic from state that a test scripts beforehand. HTTP requests pass
 * through handle, which serves queued failures first, then picks the path and hands signed actions
 * to handle_exchange; WebSocket sessions start in open_ws_session and continue in handle_ws_text.
 * These callbacks run on the FakeServer's thread while the test thread calls the setters and
 * getters, so scripts, flags and records are shared under mutex_. Replies to a peer are sent after
 * the lock is released.
 */
#include "tests/support/fake_exchange.hpp"

#include "platform/crypto/address.hpp"
#include "platform/exchange/exchange_request.hpp"
#include "tests/support/exchange_messages.hpp"

#include <algorithm>
#include <cctype>

namespace test_support {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

HttpReply ok_reply(const ordered_json& response) {
    return {200, ordered_json{{"status", "ok"}, {"response", response}}.dump()};
}

// A rejected action still travels as HTTP 200, so a client has to read "status" to tell it from an
// accepted one.
HttpReply err_reply(const std::string& text) {
    return {200, ordered_json{{"status", "err"}, {"response", text}}.dump()};
}

// True only when each order carries "r": true, so one order without it makes the whole action an
// ordinary one. The empty check is needed because all_of is true for an empty range.
bool is_exit(const ordered_json& order_action) {
    const auto orders = order_action.find("orders");
    if (orders == order_action.end() || !orders->is_array() || orders->empty()) return false;
    return std::all_of(orders->begin(), orders->end(),
                       [](const ordered_json& order) { return order.is_object() && order.value("r", false); });
}

// One message of a subscription's data, as the exchange would push it.
std::optional<ordered_json> first_data(const json& subscription) {
    const std::string type = subscription.value("type", "");
    json data;
    if (type == "trades") {
        messages::Trade trade;
        trade.coin = subscription.value("coin", "BTC");
        data = messages::trades({trade});
    } else if (type == "allMids") {
        data = messages::all_mids({{"BTC", "97000.5"}});
    } else if (type == "clearinghouseState") {
        data = messages::clearinghouse_state_push(subscription.value("user", ""), messages::AccountState{});
    } else {
        // The caller then closes the session without sending any data message.
        return std::nullopt;
    }
    return ordered_json{{"channel", type}, {"data", data}};
}

}  // namespace

FakeExchange::FakeExchange() : FakeExchange(Options{}) {}

FakeExchange::FakeExchange(Options options) : options_(std::move(options)) {
    FakeServer::WsHandlers ws;
    ws.on_open = [this](WsPeer& peer) { open_ws_session(peer); };
    ws.on_text = [this](WsPeer& peer, const std::string& text) { handle_ws_text(peer, text); };
    // The server starts its thread inside its own constructor, so a handler may run before server_
    // is assigned. The handlers must therefore not use server_; they touch only the members built
    // earlier.
    server_ = std::make_unique<FakeServer>(options_.transport, [this](const RecordedRequest& r) { return handle(r); },
                                           std::move(ws));
}

void FakeExchange::set_info(const std::string& type, json answer) {
    set_info_reply(type, HttpReply{200, answer.dump()});
}

// A later reply for the same type replaces the earlier one, and it is served repeatedly rather
// than used up.
void FakeExchange::set_info_reply(const std::string& type, HttpReply reply) {
    std::lock_guard lock(mutex_);
    info_[type] = std::move(reply);
}

// Replies queue up in call order: fail_next(a, 2) followed by fail_next(b) gives a, a, b. A count
// of 0 adds nothing.
void FakeExchange::fail_next(HttpReply reply, std::size_t count) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count; ++i) failures_.push_back(reply);
}

void FakeExchange::set_agent(std::string address) {
    std::lock_guard lock(mutex_);
    // Stored in lower case because handle_exchange compares it as text with the lower-case address
    // it recovers.
    agent_ = lower(std::move(address));
}

void FakeExchange::script_order_statuses(json statuses) {
    std::lock_guard lock(mutex_);
    order_scripts_.push_back(std::move(statuses));
}

void FakeExchange::set_order_matcher(OrderMatcher matcher) {
    std::lock_guard lock(mutex_);
    matcher_ = std::move(matcher);
}

void FakeExchange::refuse_exits(HttpReply reply) {
    std::lock_guard lock(mutex_);
    exit_refusal_ = std::move(reply);
}

std::vector<ReceivedAction> FakeExchange::actions() const {
    std::lock_guard lock(mutex_);
    return actions_;
}

std::vector<ReceivedSubscription> FakeExchange::subscriptions() const {
    std::lock_guard lock(mutex_);
    return subscriptions_;
}

std::size_t FakeExchange::pings_received() const {
    std::lock_guard lock(mutex_);
    return pings_;
}

// The flag goes up before the open sessions are muted. A session opening at that moment either
// sees the flag in open_ws_session or is already registered with the server and caught by the
// mute; in the reverse order it could slip between the two and stay live.
void FakeExchange::set_silent(bool silent) {
    {
        std::lock_guard lock(mutex_);
        silent_ = silent;
    }
    if (silent) server_->mute_websockets();
}

void FakeExchange::set_pongs_only(bool on) {
    {
        std::lock_guard lock(mutex_);
        pongs_only_ = on;
    }
    // This stops broadcasts only; greetings and subscription answers are held back separately, in
    // open_ws_session and handle_ws_text.
    if (on) server_->mute_broadcasts();
}

void FakeExchange::set_refusal(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(text);
}

void FakeExchange::set_close_after_first_data(bool on) {
    std::lock_guard lock(mutex_);
    close_after_first_data_ = on;
}

void FakeExchange::set_oversized_frame(std::optional<std::size_t> bytes) {
    std::lock_guard lock(mutex_);
    oversized_frame_ = bytes;
}

// Copies the flags under the lock and acts on the copies. Silence wins over pongs-only, and either
// one suppresses both the greeting and the oversized frame.
void FakeExchange::open_ws_session(WsPeer& peer) {
    std::unique_lock lock(mutex_);
    const bool silent = silent_;
    const std::optional<std::size_t> oversized = oversized_frame_;
    const bool pongs_only = pongs_only_;
    lock.unlock();
    if (silent) {
        peer.mute();
        return;
    }
    if (pongs_only) {
        peer.mute_broadcasts();
        return;
    }
    if (!options_.greeting.empty()) peer.send_text(options_.greeting);
    if (oversized) peer.send_text(std::string(*oversized, 'x'));
}

void FakeExchange::set_fill_history(json fills) {
    std::lock_guard lock(mutex_);
    fill_history_ = std::move(fills);
}

void FakeExchange::push(const std::string& channel, json data) {
    server_->broadcast_text(ordered_json{{"channel", channel}, {"data", data}}.dump());
}

HttpReply FakeExchange::handle(const RecordedRequest& request) {
    {
        // Failures are taken before the method and path are looked at, so a request that would end
        // in 404 or 405 uses one up too.
        std::lock_guard lock(mutex_);
        if (!failures_.empty()) {
            HttpReply reply = std::move(failures_.front());
            failures_.pop_front();
            return reply;
        }
    }
    if (request.method != "POST") return {405, "Method Not Allowed", "text/plain"};
    if (request.target == "/exchange") return handle_exchange(request.body);
    if (request.target != "/info") return {404, "Not Found", "text/plain"};
    // With exceptions turned off a parse error yields a discarded value, for which is_object() is
    // false, so a malformed body goes through the same lookup with an empty type.
    const json body = json::parse(request.body, nullptr, false);
    const std::string type = body.is_object() && body.contains("type") && body["type"].is_string()
                                 ? body["type"].get<std::string>()
                                 : std::string();
    std::lock_guard lock(mutex_);
    if (auto found = info_.find(type); found != info_.end()) return found->second;
    return {422, "Failed to deserialize the JSON body into the target type", "text/plain"};
}

// Parsing, signer recovery and the agent check come before recording, so an action that fails one
// of them leaves no trace in actions_.
HttpReply FakeExchange::handle_exchange(const std::string& body) {
    auto request = platform::exchange::parse_request_body(body);
    if (!request) return {422, "Failed to deserialize the JSON body into the target type: " + request.message(), "text/plain"};
    auto signer = platform::exchange::recover_request_signer(*request, options_.network);
    if (!signer) return err_reply("Invalid signature: " + signer.message());
    const std::string address = platform::crypto::lower_hex_text(*signer);
    const std::string type = request->action.value("type", "");

    std::unique_lock lock(mutex_);
    // The exchange names the recovered address when it does not know it as an agent.
    if (type != "approveAgent" && agent_ && *agent_ != address)
        return err_reply("User or API Wallet " + address + " does not exist.");
    const bool refused = type == "order" && exit_refusal_ && is_exit(request->action);
    actions_.push_back({request->action, request->nonce, address, refused});

    // A refused exit is already recorded but leaves before the scripts and the id counter, so it
    // consumes neither a script nor an order id.
    if (refused) return *exit_refusal_;
    if (type == "order") {
        ordered_json statuses = ordered_json::array();
        if (!order_scripts_.empty()) {
            // The scripted list is sent as it stands, whatever the number of orders in the action,
            // and no order ids are assigned.
            statuses = order_scripts_.front();
            order_scripts_.pop_front();
            return ok_reply({{"type", "order"}, {"data", {{"statuses", statuses}}}});
        }
        std::vector<std::uint64_t> oids;
        // Ids are reserved under the lock, so the orders of one action get consecutive numbers:
        // three orders in the first action get 1000, 1001 and 1002, and the next action starts at
        // 1003.
        for (std::size_t i = 0; i < request->action["orders"].size(); ++i) oids.push_back(next_oid_++);
        // The copy lets the lock go before the matcher runs. The mutex is not recursive, so a
        // matcher calling back into this class would otherwise deadlock.
        const OrderMatcher matcher = matcher_;
        lock.unlock();
        for (std::size_t i = 0; i < oids.size(); ++i) {
            const auto& order = request->action["orders"][i];
            // Without a matcher an order of size "0.5" at price "97000" is reported filled with
            // totalSz "0.5" and avgPx "97000".
            statuses.push_back(matcher ? matcher(order, oids[i])
                                       : ordered_json{{"filled",
                                                       {{"totalSz", order["s"]}, {"avgPx", order["p"]}, {"oid", oids[i]}}}});
        }
        return ok_reply({{"type", "order"}, {"data", {{"statuses", statuses}}}});
    }
    if (type == "cancelByCloid") {
        ordered_json statuses = ordered_json::array();
        // One "success" per cancel, without checking that such an order exists.
        for (std::size_t i = 0; i < request->action["cancels"].size(); ++i) statuses.push_back("success");
        return ok_reply({{"type", "cancel"}, {"data", {{"statuses", statuses}}}});
    }
    if (type == "approveAgent") {
        agent_ = lower(request->action.value("agentAddress", ""));
    }
    return ok_reply({{"type", "default"}});
}

void FakeExchange::handle_ws_text(WsPeer& peer, const std::string& text) {
    const json message = json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    const std::string method = message.value("method", "");
    if (method == "ping") {
        {
            std::lock_guard lock(mutex_);
            // Counted even on a muted session, where the pong below is then dropped by the peer's
            // queue.
            ++pings_;
        }
        peer.send_text(R"({"channel":"pong"})");
        return;
    }
    if (method == "subscribe" && message.contains("subscription")) {
        std::unique_lock lock(mutex_);
        // Recorded before the fault switches are considered, so subscriptions that get no answer
        // are visible to the test as well.
        subscriptions_.push_back({peer.session(), message["subscription"]});
        const std::optional<std::string> refusal = refusal_;
        // insert().second is true only the first time a session number is added. The first
        // subscription thus sets close_after_data, and a later one on the same session finds the
        // number present and sets closed instead.
        const bool close_after_data = close_after_first_data_ && closed_sessions_.insert(peer.session()).second;
        const bool closed = close_after_first_data_ && !close_after_data;
        lock.unlock();
        if (refusal) {
            peer.send_text(ordered_json{{"channel", "error"}, {"data", *refusal}}.dump());
            // The close is queued behind the error text, so the text goes out first.
            peer.close();
            return;
        }
        if (peer.broadcasts_muted() || closed) return;  // pongs only, or a session closed once already
        const json& subscription = message["subscription"];
        peer.send_text(ordered_json{{"channel", "subscriptionResponse"},
                                    {"data", {{"method", "subscribe"}, {"subscription", subscription}}}}
                           .dump());
        if (close_after_data) {
            if (auto data = first_data(subscription)) peer.send_text(data->dump());
            peer.close();
            return;
        }
        lock.lock();
        // An unset history sends no snapshot, while an empty list that was set sends one with no
        // fills.
        const std::optional<json> history = fill_history_;
        lock.unlock();
        if (history && subscription.value("type", "") == "userFills") {
            const ordered_json snapshot{{"isSnapshot", true}, {"user", subscription.value("user", "")}, {"fills", *history}};
            peer.send_text(ordered_json{{"channel", "userFills"}, {"data", snapshot}}.dump());
        }
    }
}

}  // namespace test_support
