#pragma once
// The exchange's WebSocket and "/info" payloads in their real shapes, with defaults that
// tests override field by field. Each returns the "data" of a message (push it with
// FakeExchange::push) or an "/info" answer (set_info).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support::messages {

inline constexpr const char* kZeroAddress = "0x0000000000000000000000000000000000000000";

struct Trade {
    std::string coin = "BTC";
    std::string side = "B";  // "B" buyer took, "A" seller took
    std::string px = "97000.5";
    std::string sz = "0.01";
    std::uint64_t time = 1'700'000'000'000;
    std::uint64_t tid = 1;
    std::string buyer = "0x1111111111111111111111111111111111111111";
    std::string seller = "0x2222222222222222222222222222222222222222";
    bool liquidation = false;
};
nlohmann::json trades(const std::vector<Trade>& trades);

struct Level {
    std::string px;
    std::string sz;
    std::uint32_t n = 1;
};
nlohmann::json l2_book(const std::string& coin, std::uint64_t time, const std::vector<Level>& bids,
                       const std::vector<Level>& asks);
// Either side may be missing (null).
nlohmann::json bbo(const std::string& coin, std::uint64_t time, const std::optional<Level>& bid,
                   const std::optional<Level>& ask);

struct AssetCtx {
    std::string funding = "0.0000125";
    std::string open_interest = "12345.6";
    std::optional<std::string> premium = "0.0001";
    std::optional<std::string> mid_px = "97000.5";
    std::optional<std::vector<std::string>> impact_pxs = std::vector<std::string>{"96999.0", "97001.0"};
};
nlohmann::json active_asset_ctx(const std::string& coin, const AssetCtx& ctx);
nlohmann::json asset_ctx_fields(const AssetCtx& ctx);  // the "ctx" object alone

struct CandleBar {
    std::uint64_t t = 1'700'000'000'000;
    std::uint64_t T = 1'700'000'059'999;
    std::string s = "BTC";
    std::string i = "1m";
    std::string o = "97000.0", c = "97010.5", h = "97020.0", l = "96990.0", v = "12.5";
    std::uint64_t n = 42;
};
nlohmann::json candle(const CandleBar& bar);  // one object, as the channel sends it

struct Fill {
    std::string coin = "BTC";
    std::string px = "97000.5";
    std::string sz = "0.01";
    std::string side = "B";
    std::uint64_t time = 1'700'000'000'000;
    std::string dir = "Open Long";
    std::uint64_t oid = 1;
    std::uint64_t tid = 1;
    std::string fee = "0.01";
};
nlohmann::json user_fills(const std::string& user, bool is_snapshot, const std::vector<Fill>& fills);

struct OrderUpdate {
    std::string coin = "BTC";
    std::uint64_t oid = 1;
    std::string status = "open";
    std::optional<std::string> cloid;
};
nlohmann::json order_updates(const std::vector<OrderUpdate>& updates);

struct PositionEntry {
    std::string coin = "BTC";
    std::string szi = "0.5";
    std::optional<std::string> entry_px = "97000.0";
    std::optional<std::string> liquidation_px;
};
struct AccountState {
    std::string account_value = "1000.0";
    std::string cross_account_value = "1000.0";
    std::string withdrawable = "900.0";
    std::vector<PositionEntry> positions;
    std::uint64_t time = 1'700'000'000'000;
};
// The account-state record ("/info" clearinghouseState answer).
nlohmann::json clearinghouse_state(const AccountState& state);
// The "clearinghouseState" channel's data: {"dex":"","user":...,"clearinghouseState":{...}}.
nlohmann::json clearinghouse_state_push(const std::string& user, const AccountState& state);

nlohmann::json all_mids(const std::vector<std::pair<std::string, std::string>>& mids);

}  // namespace test_support::messages
