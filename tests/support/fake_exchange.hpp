#pragma once
// The exchange as tests meet it: "/info" answers scripted per query type, "/exchange"
// checks each signed action by recovering its signer and answers as the exchange does,
// "/ws" acknowledges subscriptions, answers the heartbeat and pushes scripted messages.

#include "platform/exchange/network.hpp"
#include "tests/support/fake_server.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace test_support {

struct ReceivedAction {
    nlohmann::ordered_json action;
    std::uint64_t nonce = 0;
    std::string signer;  // recovered, "0x" + 40 lower-case digits
    bool refused = false;  // answered with the refusal of refuse_exits: nothing of it happened
};

struct ReceivedSubscription {
    std::size_t session = 0;
    nlohmann::json subscription;
};

class FakeExchange {
public:
    struct Options {
        Transport transport = Transport::Tls;
        platform::exchange::Network network = platform::exchange::Network::Mainnet;
        // The exchange's greeting, a first text frame that is not JSON; empty sends none.
        std::string greeting = "Websocket connection established.";
    };

    FakeExchange();
    explicit FakeExchange(Options options);

    FakeServer& server() { return *server_; }
    std::string http_base() const { return server_->base_url(); }
    std::string ws_url() const { return server_->ws_url("/ws"); }
    platform::net::TlsTrust trust() const { return server_->trust(); }

    // "/info": the answer to a query of this "type" (any other type: HTTP 422).
    void set_info(const std::string& type, nlohmann::json answer);
    void set_info_reply(const std::string& type, HttpReply reply);
    // The next `count` requests on any HTTP path get `reply` instead of their answer.
    void fail_next(HttpReply reply, std::size_t count = 1);

    // "/exchange": actions are accepted only from this agent ("0x" + 40 hex digits).
    // Until one is set, every signer is accepted.
    void set_agent(std::string address);
    // Statuses for the next "order" actions, one list per action; without a script every
    // order is answered by the matcher, or without one reported filled at its limit price.
    void script_order_statuses(nlohmann::json statuses);
    // The matching side: given one order of an accepted "order" action and the exchange order
    // id it gets, the status to answer with. Called outside the exchange's lock, before the reply.
    using OrderMatcher = std::function<nlohmann::ordered_json(const nlohmann::ordered_json& order, std::uint64_t oid)>;
    void set_order_matcher(OrderMatcher matcher);
    std::vector<ReceivedAction> actions() const;  // the verified actions, in arrival order
    // From now on every "order" action of reduce-only orders (an exit) is verified and
    // recorded, then answered with `reply` (say HTTP 429 with a Retry-After) instead.
    void refuse_exits(HttpReply reply);

    // "/ws".
    void push(const std::string& channel, nlohmann::json data);  // to every open session
    // The account's fills before now: once set, each "userFills" subscription is answered with
    // them as its first message, marked {"isSnapshot":true}, as the exchange does.
    void set_fill_history(nlohmann::json fills);
    std::vector<ReceivedSubscription> subscriptions() const;
    std::size_t pings_received() const;
    std::size_t ws_sessions_open() const { return server_->ws_sessions_open(); }

    // "/ws" faults. Silent: every open session, and every session opened while silent, stays
    // open but gets nothing more, ever (no greeting, subscription answer, pong or push): the
    // half-open connections a frozen exchange leaves behind. Sessions opened after it is
    // switched off work normally.
    void set_silent(bool silent);
    // Pongs only: every open session, and every session opened while on, gets nothing more but
    // the answers to its pings, ever (no greeting, subscription answer or push): a feed stalled
    // behind live sockets. Sessions opened after it is switched off work normally.
    void set_pongs_only(bool on);
    // Each new session answers its first subscription with {"channel":"error","data":text}
    // and closes cleanly, as an exchange refusing connections does (none: off).
    void set_refusal(std::optional<std::string> text);
    // Each session that subscribes gets the subscription's answer, one message of its data (a
    // trade, the mids, the account state) and a clean close, as a relay that drops each
    // connection after its first message does. Its later subscriptions are ignored.
    void set_close_after_first_data(bool on);
    // Each new session gets, after the greeting, one text frame of this many bytes (none: off).
    void set_oversized_frame(std::optional<std::size_t> bytes);

private:
    HttpReply handle(const RecordedRequest& request);
    HttpReply handle_exchange(const std::string& body);
    void handle_ws_text(WsPeer& peer, const std::string& text);
    void open_ws_session(WsPeer& peer);

    Options options_;
    mutable std::mutex mutex_;
    std::map<std::string, HttpReply> info_;
    std::deque<HttpReply> failures_;
    std::optional<std::string> agent_;
    std::deque<nlohmann::json> order_scripts_;
    std::optional<nlohmann::json> fill_history_;
    std::optional<HttpReply> exit_refusal_;
    OrderMatcher matcher_;
    std::vector<ReceivedAction> actions_;
    std::vector<ReceivedSubscription> subscriptions_;
    std::size_t pings_ = 0;
    bool silent_ = false;
    bool pongs_only_ = false;
    std::optional<std::string> refusal_;
    bool close_after_first_data_ = false;
    std::set<std::size_t> closed_sessions_;  // closed after their first data
    std::optional<std::size_t> oversized_frame_;
    std::uint64_t next_oid_ = 1000;
    std::unique_ptr<FakeServer> server_;  // last: stops before the state above goes
};

}  // namespace test_support
