#pragma once
// Typed answers of the exchange's "/info" queries. Quantities are exact decimals
// (sent as text; JSON numbers are accepted too); fields the exchange may send as null or
// leave out are optional.

#include "platform/exchange_client/decimal.hpp"
#include "platform/result/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::exchange_client {

struct AssetMeta {
    std::string name;
    int sz_decimals = 0;
    std::uint32_t max_leverage = 0;
    bool only_isolated = false;
    bool is_delisted = false;
};

struct PerpMeta {
    std::vector<AssetMeta> universe;
};

// One tradable perpetual market with the asset index orders carry.
struct Market {
    std::string name;
    std::uint32_t asset_index = 0;
    int sz_decimals = 0;

    int price_decimals() const { return 6 - sz_decimals; }
};

struct PerpDex {
    std::string name;
    std::string full_name;
    std::string deployer;
};

// "perpDexs": the main DEX is the leading null; positions count nulls.
using PerpDexList = std::vector<std::optional<PerpDex>>;

struct PerpAssetCtx {
    Decimal funding;
    Decimal open_interest;
    Decimal prev_day_px;
    Decimal day_ntl_vlm;
    Decimal oracle_px;
    Decimal mark_px;
    std::optional<Decimal> premium;
    std::optional<Decimal> mid_px;
    std::optional<std::vector<Decimal>> impact_pxs;
    std::optional<Decimal> day_base_vlm;
};

struct MetaAndAssetCtxs {
    PerpMeta meta;
    std::vector<PerpAssetCtx> contexts;  // one per universe entry, same order
};

struct MarginSummary {
    Decimal account_value;
    Decimal total_ntl_pos;
    Decimal total_raw_usd;
    Decimal total_margin_used;
};

struct Leverage {
    std::string type;  // "cross" or "isolated"
    std::uint32_t value = 0;
    std::optional<Decimal> raw_usd;
};

struct CumFunding {
    Decimal all_time;
    Decimal since_open;
    Decimal since_change;
};

struct Position {
    std::string coin;
    Decimal szi;  // signed size
    std::optional<Decimal> entry_px;
    Leverage leverage;
    Decimal position_value;
    Decimal unrealized_pnl;
    Decimal return_on_equity;
    std::optional<Decimal> liquidation_px;
    Decimal margin_used;
    std::uint32_t max_leverage = 0;
    CumFunding cum_funding;
};

struct AssetPosition {
    std::string type;  // "oneWay"
    Position position;
};

struct ClearinghouseState {
    MarginSummary margin_summary;
    MarginSummary cross_margin_summary;
    Decimal cross_maintenance_margin_used;
    Decimal withdrawable;
    std::vector<AssetPosition> asset_positions;
    std::uint64_t time = 0;  // ms since the Unix epoch
};

struct SpotBalance {
    std::string coin;
    std::optional<std::uint32_t> token;
    Decimal total;
    Decimal hold;
    std::optional<Decimal> entry_ntl;
};

struct SpotClearinghouseState {
    std::vector<SpotBalance> balances;
};

struct Candle {
    std::uint64_t open_time = 0;   // "t", ms
    std::uint64_t close_time = 0;  // "T", ms
    std::string coin;              // "s"
    std::string interval;          // "i"
    Decimal open, close, high, low, volume;
    std::uint64_t trades = 0;  // "n"
};

// Decoders of the JSON answers; the error text says which field is wrong.
Result<PerpMeta> parse_perp_meta(const nlohmann::json& json);
Result<PerpDexList> parse_perp_dexs(const nlohmann::json& json);
Result<PerpAssetCtx> parse_perp_asset_ctx(const nlohmann::json& json);
Result<MetaAndAssetCtxs> parse_meta_and_asset_ctxs(const nlohmann::json& json);
Result<ClearinghouseState> parse_clearinghouse_state(const nlohmann::json& json);
Result<SpotClearinghouseState> parse_spot_clearinghouse_state(const nlohmann::json& json);
Result<std::vector<Candle>> parse_candles(const nlohmann::json& json);

// The markets of one perpetual DEX with their asset indices: main-universe markets by
// position; HIP-3 DEX markets 100,000 + 10,000 x the DEX's position + the market's position.
std::vector<Market> markets_of(const PerpMeta& meta, std::optional<std::uint32_t> dex_position);

}  // namespace platform::exchange_client
