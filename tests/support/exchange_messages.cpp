/*
 * Builds exchange payloads as JSON from small structs, so a test sets only the fields it cares
 * about. Prices and sizes stay strings, while times, ids and counts are numbers. Fields without a
 * struct member get fixed values that do not follow the test's overrides. Shared helpers render
 * levels, optional texts and margin summaries; the account push wraps the same record that is
 * returned for a direct query.
 */
#include "tests/support/exchange_messages.hpp"

namespace test_support::messages {
namespace {

using nlohmann::json;

json level_json(const Level& level) { return {{"px", level.px}, {"sz", level.sz}, {"n", level.n}}; }

json levels_json(const std::vector<Level>& levels) {
    // Starting from json::array() makes an empty side [] rather than null; the other list builders
    // here do the same.
    json out = json::array();
    for (const auto& level : levels) out.push_back(level_json(level));
    return out;
}

// Unset text becomes an explicit null, so the key is still present.
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json margin_summary(const std::string& account_value) {
    return {{"accountValue", account_value}, {"totalNtlPos", "0.0"}, {"totalRawUsd", account_value},
            {"totalMarginUsed", "0.0"}};
}

}  // namespace

json trades(const std::vector<Trade>& list) {
    json out = json::array();
    for (const auto& trade : list) {
        // Every trade carries the same hash, so tid is the field that tells trades apart. The
        // users are listed buyer first, then seller.
        json entry{{"coin", trade.coin}, {"side", trade.side},  {"px", trade.px},
                   {"sz", trade.sz},     {"time", trade.time},  {"hash", "0x" + std::string(64, 'a')},
                   {"tid", trade.tid},   {"users", {trade.buyer, trade.seller}}};
        // The key is absent, not null, for ordinary trades. The seller is always the liquidated
        // user, so a test picks that address through seller.
        if (trade.liquidation)
            entry["liquidation"] = {{"liquidatedUser", trade.seller}, {"markPx", trade.px}, {"method", "market"}};
        out.push_back(std::move(entry));
    }
    return out;
}

json l2_book(const std::string& coin, std::uint64_t time, const std::vector<Level>& bids, const std::vector<Level>& asks) {
    // Bids come first and asks second. nlohmann reads a braced list as an object only if every
    // element is a pair starting with a string, so these two lists remain an array.
    return {{"coin", coin}, {"time", time}, {"levels", {levels_json(bids), levels_json(asks)}}};
}

json bbo(const std::string& coin, std::uint64_t time, const std::optional<Level>& bid, const std::optional<Level>& ask) {
    // The array keeps two slots even when a side is missing: with only an ask it is [null, ask],
    // so the position still tells the side.
    return {{"coin", coin},
            {"time", time},
            {"bbo", {bid ? level_json(*bid) : json(nullptr), ask ? level_json(*ask) : json(nullptr)}}};
}

json asset_ctx_fields(const AssetCtx& ctx) {
    // Stays null unless the prices are set, in which case it becomes an array of strings.
    json impact = nullptr;
    if (ctx.impact_pxs) impact = *ctx.impact_pxs;
    return {{"funding", ctx.funding},  {"openInterest", ctx.open_interest}, {"prevDayPx", "96000.0"},
            {"dayNtlVlm", "123456789.0"}, {"premium", optional_text(ctx.premium)}, {"oraclePx", "97001.0"},
            {"markPx", "97000.0"},       {"midPx", optional_text(ctx.mid_px)},   {"impactPxs", impact},
            {"dayBaseVlm", "1234.5"}};
}

json active_asset_ctx(const std::string& coin, const AssetCtx& ctx) {
    return {{"coin", coin}, {"ctx", asset_ctx_fields(ctx)}};
}

json candle(const CandleBar& bar) {
    // The keys t and T differ only in case and are separate fields, so both must be kept.
    return {{"t", bar.t}, {"T", bar.T}, {"s", bar.s}, {"i", bar.i}, {"o", bar.o},
            {"c", bar.c}, {"h", bar.h}, {"l", bar.l}, {"v", bar.v}, {"n", bar.n}};
}

json user_fills(const std::string& user, bool is_snapshot, const std::vector<Fill>& fills) {
    json list = json::array();
    for (const auto& fill : fills) {
        list.push_back({{"coin", fill.coin},
                        {"px", fill.px},
                        {"sz", fill.sz},
                        {"side", fill.side},
                        {"time", fill.time},
                        {"startPosition", "0.0"},
                        {"dir", fill.dir},
                        {"closedPnl", "0.0"},
                        {"hash", "0x" + std::string(64, 'b')},
                        {"oid", fill.oid},
                        {"crossed", true},
                        {"fee", fill.fee},
                        {"tid", fill.tid},
                        {"feeToken", "USDC"}});
    }
    return {{"isSnapshot", is_snapshot}, {"user", user}, {"fills", list}};
}

json order_updates(const std::vector<OrderUpdate>& updates) {
    json list = json::array();
    for (const auto& update : updates) {
        json order{{"coin", update.coin},   {"side", "B"},       {"limitPx", "97000.0"}, {"sz", "0.0"},
                   {"oid", update.oid},     {"timestamp", 1'700'000'000'000ULL}, {"origSz", "0.01"}};
        // An order without a cloid has no such key at all, unlike the null used for optional
        // prices elsewhere.
        if (update.cloid) order["cloid"] = *update.cloid;
        list.push_back({{"order", order}, {"status", update.status}, {"statusTimestamp", 1'700'000'000'100ULL}});
    }
    return list;
}

// The amounts per position are constants that fit the default entry: 0.5 * 97000 = 48500, and at
// leverage 20 the margin is 48500 / 20 = 2425. Overriding szi or entry_px does not recompute them,
// so a test must not expect them to match.
json clearinghouse_state(const AccountState& state) {
    json positions = json::array();
    for (const auto& entry : state.positions) {
        positions.push_back(
            {{"type", "oneWay"},
             {"position",
              {{"coin", entry.coin},
               {"szi", entry.szi},
               {"entryPx", optional_text(entry.entry_px)},
               {"leverage", {{"type", "cross"}, {"value", 20}}},
               {"positionValue", "48500.0"},
               {"unrealizedPnl", "0.0"},
               {"returnOnEquity", "0.0"},
               {"liquidationPx", optional_text(entry.liquidation_px)},
               {"marginUsed", "2425.0"},
               {"maxLeverage", 40},
               {"cumFunding", {{"allTime", "1.5"}, {"sinceOpen", "0.5"}, {"sinceChange", "0.5"}}}}}});
    }
    return {{"marginSummary", margin_summary(state.account_value)},
            {"crossMarginSummary", margin_summary(state.cross_account_value)},
            {"crossMaintenanceMarginUsed", "0.0"},
            {"withdrawable", state.withdrawable},
            {"assetPositions", positions},
            {"time", state.time}};
}

// Wraps the full record with its user, so pushed and queried account states cannot drift apart.
json clearinghouse_state_push(const std::string& user, const AccountState& state) {
    return {{"dex", ""}, {"user", user}, {"clearinghouseState", clearinghouse_state(state)}};
}

json all_mids(const std::vector<std::pair<std::string, std::string>>& mids) {
    // An object from the start, so an empty list gives {} rather than null. If a coin appears
    // twice, the later price wins.
    json map = json::object();
    for (const auto& [coin, price] : mids) map[coin] = price;
    return {{"mids", map}};
}

}  // namespace test_support::messages
