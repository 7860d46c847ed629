/*
 * Decodes "/info" JSON into plain structs and numbers the markets of a DEX. Each public parser
 * runs its work inside decode, where small field readers check presence, type and range and throw
 * on the first mismatch; decode turns that into an Error. The readers are handed the path of the
 * value they look at, so the error names the exact field, as in
 * "clearinghouseState.assetPositions[2].position.szi: missing". A failed field discards the whole
 * answer, so callers never get a half-filled struct. markets_of works on an already decoded
 * PerpMeta and reads no JSON.
 */
#include "platform/exchange_client/info_types.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace platform::exchange_client {
namespace {

using nlohmann::json;

// Raised inside the decoders only; every public decoder turns it into an Error.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn lets a function that returns a value, such as decimal_value, end with a call to
// this and no return statement.
[[noreturn]] void fail(std::string_view path, std::string_view what) {
    throw DecodeError(std::string(path) + ": " + std::string(what));
}

// Builds the path of a member: "meta" and "universe" give "meta.universe".
std::string child(std::string_view path, std::string_view key) {
    return std::string(path) + "." + std::string(key);
}

// Hands back the same reference so the check can wrap another call; no copy is made, and the
// result lives only as long as the parent.
const json& object_at(const json& parent, std::string_view path) {
    if (!parent.is_object()) fail(path, "expected an object");
    return parent;
}

// Only absence is an error here. A key holding null is returned, and the caller's type check
// refuses it.
const json& required(const json& object, std::string_view key, std::string_view path) {
    // Checked first because find on a non-object gives end(), which would be reported as a missing
    // key instead of a wrong parent.
    object_at(object, path);
    auto found = object.find(key);
    if (found == object.end()) fail(child(path, key), "missing");
    return *found;
}

// Absent and null both give nullptr, so callers treat them alike. A parent that is not an object
// is still an error.
const json* optional_value(const json& object, std::string_view key, std::string_view path) {
    object_at(object, path);
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// Text is kept digit for digit once it passes is_decimal_text, with no trip through a double that
// could round it. JSON numbers are written out by dump, so 7 becomes "7" and 0.1 becomes "0.1".
Decimal decimal_value(const json& value, std::string_view path) {
    if (value.is_string()) {
        auto text = value.get<std::string>();
        if (!is_decimal_text(text)) fail(path, "not a decimal: \"" + text + "\"");
        return Decimal{std::move(text)};
    }
    if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float()) {
        // dump writes a non-finite double as null, which is not a decimal, so it is refused
        // beforehand.
        if (value.is_number_float() && !std::isfinite(value.get<double>())) fail(path, "not finite");
        return Decimal{value.dump()};
    }
    fail(path, "expected a decimal string or number");
}

Decimal decimal(const json& object, std::string_view key, std::string_view path) {
    return decimal_value(required(object, key, path), child(path, key));
}

// Only absent or null gives nullopt; a value that is present but not a decimal still fails the
// decode.
std::optional<Decimal> nullable_decimal(const json& object, std::string_view key, std::string_view path) {
    const json* value = optional_value(object, key, path);
    if (!value) return std::nullopt;
    return decimal_value(*value, child(path, key));
}

std::string text(const json& object, std::string_view key, std::string_view path) {
    const json& value = required(object, key, path);
    if (!value.is_string()) fail(child(path, key), "expected a string");
    return value.get<std::string>();
}

// A JSON integer from 0 to `max`; fractions and numbers out of range are refused, never cut.
std::uint64_t unsigned_value(const json& value, std::string_view path,
                             std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
    // The test is on the JSON type, not the value: 5.0 is stored as a float and is refused, while
    // 5 passes.
    if (!value.is_number_integer()) fail(path, "expected a whole number");
    // Must come before the unsigned read below, which would turn -1 into 18446744073709551615.
    if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) fail(path, "negative");
    const auto number = value.get<std::uint64_t>();
    if (number > max) fail(path, "out of range (at most " + std::to_string(max) + ")");
    return number;
}

std::uint64_t whole(const json& object, std::string_view key, std::string_view path,
                    std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
    return unsigned_value(required(object, key, path), child(path, key), max);
}

// The limit handed to whole is the largest 32-bit value, 4294967295, so the cast cannot drop bits.
std::uint32_t whole32(const json& object, std::string_view key, std::string_view path) {
    return static_cast<std::uint32_t>(whole(object, key, path, std::numeric_limits<std::uint32_t>::max()));
}

// Absent or null means false, but a present value of another type, such as 1 or "true", is an
// error rather than a guess.
bool flag(const json& object, std::string_view key, std::string_view path) {
    const json* value = optional_value(object, key, path);
    if (!value) return false;
    if (!value->is_boolean()) fail(child(path, key), "expected true or false");
    return value->get<bool>();
}

const json& array_at(const json& value, std::string_view path) {
    if (!value.is_array()) fail(path, "expected an array");
    return value;
}

// Runs fn and wraps its value in a Result. DecodeError comes from the checks above and
// json::exception from nlohmann itself; both get the prefix "failed to decode" and the name in
// `what`. Other exceptions, such as std::bad_alloc, pass through to the caller.
template <class Fn>
auto decode(std::string_view what, Fn&& fn) -> Result<decltype(fn())> {
    try {
        return fn();
    } catch (const DecodeError& error) {
        return Error{"failed to decode " + std::string(what) + ": " + error.what()};
    } catch (const json::exception& error) {
        return Error{"failed to decode " + std::string(what) + ": " + error.what()};
    }
}

// Shared by the "meta" and "metaAndAssetCtxs" answers, which is why the path is a parameter.
// Entries keep their order and delisted ones are kept too, because markets_of derives asset
// indices from the position in this list; dropping one would shift all later indices.
PerpMeta perp_meta(const json& value, std::string_view path) {
    PerpMeta meta;
    const auto universe_path = child(path, "universe");
    const json& universe = array_at(required(value, "universe", path), universe_path);
    for (std::size_t i = 0; i < universe.size(); ++i) {
        const auto p = universe_path + "[" + std::to_string(i) + "]";
        const json& entry = universe[i];
        AssetMeta asset;
        asset.name = text(entry, "name", p);
        // Kept within int so 6 - szDecimals cannot overflow; the engine refuses a traded market past 6.
        asset.sz_decimals = static_cast<int>(whole(entry, "szDecimals", p, std::numeric_limits<int>::max()));
        asset.max_leverage = whole32(entry, "maxLeverage", p);
        asset.only_isolated = flag(entry, "onlyIsolated", p);
        asset.is_delisted = flag(entry, "isDelisted", p);
        meta.universe.push_back(std::move(asset));
    }
    return meta;
}

// The first six fields must be present and decimal. The rest may be null or absent, and then stay
// empty.
PerpAssetCtx asset_ctx(const json& value, std::string_view p) {
    PerpAssetCtx ctx;
    ctx.funding = decimal(value, "funding", p);
    ctx.open_interest = decimal(value, "openInterest", p);
    ctx.prev_day_px = decimal(value, "prevDayPx", p);
    ctx.day_ntl_vlm = decimal(value, "dayNtlVlm", p);
    ctx.oracle_px = decimal(value, "oraclePx", p);
    ctx.mark_px = decimal(value, "markPx", p);
    ctx.premium = nullable_decimal(value, "premium", p);
    ctx.mid_px = nullable_decimal(value, "midPx", p);
    ctx.day_base_vlm = nullable_decimal(value, "dayBaseVlm", p);
    // An empty array gives an empty list, which differs from the unset value left by null or
    // absence. A bad price is reported under the path of the list, without its index.
    if (const json* impact = optional_value(value, "impactPxs", p)) {
        const auto ip = child(p, "impactPxs");
        std::vector<Decimal> prices;
        for (const auto& price : array_at(*impact, ip)) prices.push_back(decimal_value(price, ip));
        ctx.impact_pxs = std::move(prices);
    }
    return ctx;
}

// The values are placed by position, so their order must match the field order of MarginSummary.
// Swapping two would still compile, since all are Decimal.
MarginSummary margin_summary(const json& parent, std::string_view key, std::string_view path) {
    const auto p = child(path, key);
    const json& value = object_at(required(parent, key, path), p);
    return {decimal(value, "accountValue", p), decimal(value, "totalNtlPos", p), decimal(value, "totalRawUsd", p),
            decimal(value, "totalMarginUsed", p)};
}

// The caller has checked that value is an object. The nested leverage and funding objects get
// paths of their own, so an error in one reads like "...position.leverage.value".
Position position(const json& value, std::string_view p) {
    Position out;
    out.coin = text(value, "coin", p);
    out.szi = decimal(value, "szi", p);
    out.entry_px = nullable_decimal(value, "entryPx", p);
    {
        const auto lp = child(p, "leverage");
        const json& leverage = object_at(required(value, "leverage", p), lp);
        out.leverage.type = text(leverage, "type", lp);
        out.leverage.value = whole32(leverage, "value", lp);
        out.leverage.raw_usd = nullable_decimal(leverage, "rawUsd", lp);
    }
    out.position_value = decimal(value, "positionValue", p);
    out.unrealized_pnl = decimal(value, "unrealizedPnl", p);
    out.return_on_equity = decimal(value, "returnOnEquity", p);
    out.liquidation_px = nullable_decimal(value, "liquidationPx", p);
    out.margin_used = decimal(value, "marginUsed", p);
    out.max_leverage = whole32(value, "maxLeverage", p);
    {
        const auto fp = child(p, "cumFunding");
        const json& funding = object_at(required(value, "cumFunding", p), fp);
        // Filled by position as well: the order must stay all time, since open, since change.
        out.cum_funding = {decimal(funding, "allTime", fp), decimal(funding, "sinceOpen", fp),
                           decimal(funding, "sinceChange", fp)};
    }
    return out;
}

}  // namespace

Result<PerpMeta> parse_perp_meta(const json& value) {
    return decode("meta", [&] { return perp_meta(value, "meta"); });
}

Result<PerpDexList> parse_perp_dexs(const json& value) {
    return decode("perpDexs", [&] {
        PerpDexList dexs;
        const json& list = array_at(value, "perpDexs");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const json& entry = list[i];
            // A null keeps its slot as an empty optional, since a DEX's position in this list
            // feeds its asset indices. It is tested before the field readers, which would refuse
            // null as not an object.
            if (entry.is_null()) {
                dexs.emplace_back(std::nullopt);
                continue;
            }
            const auto p = "perpDexs[" + std::to_string(i) + "]";
            PerpDex dex;
            dex.name = text(entry, "name", p);
            // Unlike the name, these two descriptive fields are lenient: absent, null or of
            // another type, they stay empty and the DEX is still accepted.
            if (const json* full = optional_value(entry, "fullName", p); full && full->is_string())
                dex.full_name = full->get<std::string>();
            if (const json* deployer = optional_value(entry, "deployer", p); deployer && deployer->is_string())
                dex.deployer = deployer->get<std::string>();
            dexs.emplace_back(std::move(dex));
        }
        return dexs;
    });
}

// Decodes one context on its own, with the same reader as the list in metaAndAssetCtxs, so both
// accept exactly the same fields.
Result<PerpAssetCtx> parse_perp_asset_ctx(const json& value) {
    return decode("asset context", [&] { return asset_ctx(value, "ctx"); });
}

Result<MetaAndAssetCtxs> parse_meta_and_asset_ctxs(const json& value) {
    return decode("metaAndAssetCtxs", [&] {
        const json& pair = array_at(value, "metaAndAssetCtxs");
        // The answer is a two-element array, not an object: metadata first, contexts second. The
        // exact size is checked before pair[0] and pair[1] are read.
        if (pair.size() != 2) fail("metaAndAssetCtxs", "expected [meta, contexts]");
        MetaAndAssetCtxs out;
        out.meta = perp_meta(pair[0], "metaAndAssetCtxs[0]");
        const json& contexts = array_at(pair[1], "metaAndAssetCtxs[1]");
        // The order is kept, so contexts[i] belongs to universe[i]; the index in the path tells
        // which one failed.
        for (std::size_t i = 0; i < contexts.size(); ++i)
            out.contexts.push_back(asset_ctx(contexts[i], "metaAndAssetCtxs[1][" + std::to_string(i) + "]"));
        return out;
    });
}

Result<ClearinghouseState> parse_clearinghouse_state(const json& value) {
    return decode("clearinghouseState", [&] {
        const std::string p = "clearinghouseState";
        object_at(value, p);
        ClearinghouseState state;
        state.margin_summary = margin_summary(value, "marginSummary", p);
        state.cross_margin_summary = margin_summary(value, "crossMarginSummary", p);
        state.cross_maintenance_margin_used = decimal(value, "crossMaintenanceMarginUsed", p);
        state.withdrawable = decimal(value, "withdrawable", p);
        const auto ap = child(p, "assetPositions");
        const json& positions = array_at(required(value, "assetPositions", p), ap);
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const auto ep = ap + "[" + std::to_string(i) + "]";
            AssetPosition entry;
            // The type text is stored without being compared with known values, so a new kind of
            // position does not fail the decode.
            entry.type = text(positions[i], "type", ep);
            // The wrapper and the position inside it are separate objects; checking the inner one
            // here makes a wrong type name the position itself and not its first field.
            entry.position = position(object_at(required(positions[i], "position", ep), child(ep, "position")),
                                      child(ep, "position"));
            state.asset_positions.push_back(std::move(entry));
        }
        state.time = whole(value, "time", p);
        return state;
    });
}

Result<SpotClearinghouseState> parse_spot_clearinghouse_state(const json& value) {
    return decode("spotClearinghouseState", [&] {
        const std::string p = "spotClearinghouseState";
        SpotClearinghouseState state;
        const auto bp = child(p, "balances");
        // required also checks that the answer is an object, so no separate test is needed. An
        // empty array is valid and gives no balances.
        const json& balances = array_at(required(value, "balances", p), bp);
        for (std::size_t i = 0; i < balances.size(); ++i) {
            const auto ep = bp + "[" + std::to_string(i) + "]";
            const json& entry = balances[i];
            SpotBalance balance;
            balance.coin = text(entry, "coin", ep);
            // Left unset when absent or null, which keeps a missing token apart from token 0. The
            // 32-bit limit makes the cast exact.
            if (const json* token = optional_value(entry, "token", ep))
                balance.token = static_cast<std::uint32_t>(
                    unsigned_value(*token, child(ep, "token"), std::numeric_limits<std::uint32_t>::max()));
            balance.total = decimal(entry, "total", ep);
            balance.hold = decimal(entry, "hold", ep);
            balance.entry_ntl = nullable_decimal(entry, "entryNtl", ep);
            state.balances.push_back(std::move(balance));
        }
        return state;
    });
}

Result<std::vector<Candle>> parse_candles(const json& value) {
    return decode("candleSnapshot", [&] {
        std::vector<Candle> candles;
        const json& list = array_at(value, "candleSnapshot");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto p = "candleSnapshot[" + std::to_string(i) + "]";
            const json& entry = list[i];
            Candle candle;
            // The keys are case sensitive: "t" is the opening time and "T" the closing time, so
            // the two lines differ only in that letter.
            candle.open_time = whole(entry, "t", p);
            candle.close_time = whole(entry, "T", p);
            candle.coin = text(entry, "s", p);
            candle.interval = text(entry, "i", p);
            // The wire order is open, close, high, low, as in the struct. Each price is read by
            // key, and no check is made that high and low enclose the others.
            candle.open = decimal(entry, "o", p);
            candle.close = decimal(entry, "c", p);
            candle.high = decimal(entry, "h", p);
            candle.low = decimal(entry, "l", p);
            candle.volume = decimal(entry, "v", p);
            candle.trades = whole(entry, "n", p);
            candles.push_back(std::move(candle));
        }
        return candles;
    });
}

// Indices follow list order, so meta must hold the full universe as decoded, not a filtered one.
std::vector<Market> markets_of(const PerpMeta& meta, std::optional<std::uint32_t> dex_position) {
    std::vector<Market> markets;
    markets.reserve(meta.universe.size());
    // No position means the main DEX, with base 0. Position 1 gives 100,000 + 10,000 = 110,000, so
    // its third market (i = 2) gets 110,002. An explicit position 0 gives 100,000 and is not the
    // same as none. Ranges of neighbouring DEXs stay apart as long as a universe has at most
    // 10,000 entries.
    const std::uint32_t base = dex_position ? 100'000 + 10'000 * *dex_position : 0;
    for (std::size_t i = 0; i < meta.universe.size(); ++i) {
        markets.push_back({meta.universe[i].name, base + static_cast<std::uint32_t>(i), meta.universe[i].sz_decimals});
    }
    return markets;
}

}  // namespace platform::exchange_client
