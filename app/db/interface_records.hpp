/*
 * Constant tables that tie the columns of a history statement to the keys and value types of the
 * JSON object made from each row. The JSON writer checks a result's column count and types against
 * the table before it formats anything, but it does not compare names. Two swapped columns of the
 * same type would therefore land under each other's keys, so a table and its statement have to be
 * edited as a pair.
 */
#pragma once
// The records the web interface receives from the history reads, as JSON object layouts:
// keys in their fixed order, each filled from the selected column at the same position.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwell::db {

// Each kind accepts exactly one column type, with no widening: an INTEGER column under Int64 fails
// the read. A new kind needs a case in both column_type_for and append_value.
enum class ValueKind : std::uint8_t {
    Int64,         // BIGINT
    Int32,         // INTEGER
    Float,         // DOUBLE; a non-finite value is written as null
    Text,          // VARCHAR
    OptionalText,  // VARCHAR that may be NULL, written as null
};

// The key is written between quotes without escaping, so it must hold no quote, backslash or
// control character.
struct RecordKey {
    std::string_view key;
    ValueKind kind;
};

using RecordLayout = std::span<const RecordKey>;

// The stated size must equal the number of entries: with one entry too few, the last would be an
// empty key of kind Int64.
inline constexpr std::array<RecordKey, 13> trade_record{{
    {"entry_time", ValueKind::Int64},
    {"exit_time", ValueKind::Int64},
    {"direction", ValueKind::Text},
    {"entry_price", ValueKind::Float},
    {"exit_price", ValueKind::Float},
    {"size_btc", ValueKind::Float},
    {"notional", ValueKind::Float},
    {"pnl", ValueKind::Float},
    {"fees", ValueKind::Float},
    {"exit_reason", ValueKind::Text},
    {"setup_pattern", ValueKind::OptionalText},
    {"confidence", ValueKind::OptionalText},
    {"coin", ValueKind::Text},
}};

inline constexpr std::array<RecordKey, 14> signal_record{{
    {"timestamp", ValueKind::Int64},
    {"direction", ValueKind::Text},
    {"pattern", ValueKind::Text},
    {"confidence", ValueKind::Text},
    {"amplifiers", ValueKind::Int32},
    {"flow_state", ValueKind::Text},
    {"book_state", ValueKind::Text},
    {"smart_money_state", ValueKind::Text},
    {"cdm_state", ValueKind::Text},
    {"rsi_state", ValueKind::Text},
    {"amro_state", ValueKind::Text},
    {"vpin_state", ValueKind::Text},
    {"sweep_state", ValueKind::Text},
    {"trend_filter", ValueKind::Text},
}};

inline constexpr std::array<RecordKey, 2> equity_point{{
    {"ts", ValueKind::Int64},
    {"equity", ValueKind::Float},
}};

inline constexpr std::array<RecordKey, 10> heartbeat_record{{
    {"ts", ValueKind::Int64},
    {"price", ValueKind::Float},
    {"equity", ValueKind::Float},
    {"position_state", ValueKind::Text},
    {"direction", ValueKind::Text},
    {"favorable_bps", ValueKind::Float},
    {"signal_direction", ValueKind::Text},
    {"setup", ValueKind::Text},
    {"vol_regime", ValueKind::Text},
    {"spread_bps", ValueKind::Float},
}};

// A reading without a value has to arrive as a non-finite DOUBLE such as NaN, which becomes null;
// an SQL NULL in one of these columns fails the whole read.
inline constexpr std::array<RecordKey, 14> indicator_record{{
    {"ts", ValueKind::Int64},
    {"rsi14_1m", ValueKind::Float},
    {"rsi14_5m", ValueKind::Float},
    {"rsi14_15m", ValueKind::Float},
    {"rsi14_30m", ValueKind::Float},
    {"amro_value", ValueKind::Float},
    {"cdm_normalized", ValueKind::Float},
    {"cdm_momentum", ValueKind::Float},
    {"vpin_rolling", ValueKind::Float},
    {"obi_weighted_imbalance", ValueKind::Float},
    {"wfi_smart_flow", ValueKind::Float},
    {"flow_imb_1m", ValueKind::Float},
    {"spread_bps", ValueKind::Float},
    {"funding_zscore", ValueKind::Float},
}};

}  // namespace tarnwell::db
