/*
 * Defines the tables and the statements that fill and read them. The row inserts name no columns,
 * so the order in create_tables, the placeholders and the bind calls in row_writes.cpp have to
 * change together. Since tables are created only when missing, a column added here does not reach
 * a database that already has the table, and the longer insert would then fail on it. Only app_kv
 * has a key; the other tables accept the same row twice.
 */
#pragma once
// Every SQL text the store runs. All are constants; values only ever arrive as parameters.

#include <array>
#include <string_view>

namespace tarnwell::db::sql {

// Created in this order when missing; an existing table is left as it is.
inline constexpr std::array<std::string_view, 6> create_tables{
    R"(CREATE TABLE IF NOT EXISTS indicators (
    timestamp BIGINT NOT NULL,
    coin VARCHAR NOT NULL,
    price DOUBLE NOT NULL,
    amro_value DOUBLE NOT NULL,
    amro_upper_thresh DOUBLE NOT NULL,
    amro_lower_thresh DOUBLE NOT NULL,
    cdm_normalized DOUBLE NOT NULL,
    cdm_momentum DOUBLE NOT NULL,
    cdm_divergence BOOLEAN NOT NULL,
    vpin_rolling DOUBLE NOT NULL,
    vpin_directional DOUBLE NOT NULL,
    vpin_percentile DOUBLE NOT NULL,
    obi_weighted_imbalance DOUBLE NOT NULL,
    obi_velocity DOUBLE NOT NULL,
    obi_size_count_div DOUBLE NOT NULL,
    obi_microprice DOUBLE NOT NULL,
    obi_micro_dev_bps DOUBLE NOT NULL,
    obi_micro_zscore DOUBLE NOT NULL,
    wfi_smart_flow DOUBLE NOT NULL,
    wfi_retail_flow DOUBLE NOT NULL,
    wfi_whale_rate DOUBLE NOT NULL,
    sweep_active BOOLEAN NOT NULL,
    sweep_tradeable BOOLEAN NOT NULL,
    sweep_confidence DOUBLE NOT NULL,
    funding_zscore DOUBLE NOT NULL,
    funding_oi_delta DOUBLE NOT NULL,
    funding_oi_regime VARCHAR NOT NULL,
    funding_leverage_regime VARCHAR NOT NULL,
    funding_curvature DOUBLE NOT NULL,
    vol_1m DOUBLE NOT NULL,
    vol_1h DOUBLE NOT NULL,
    vol_regime VARCHAR NOT NULL,
    flow_imb_30s DOUBLE NOT NULL,
    flow_imb_1m DOUBLE NOT NULL,
    flow_imb_5m DOUBLE NOT NULL,
    flow_imb_15m DOUBLE NOT NULL,
    flow_imb_1h DOUBLE NOT NULL,
    spread_bps DOUBLE NOT NULL,
    vwap_session DOUBLE NOT NULL,
    vwap_daily DOUBLE NOT NULL,
    vwap_near BOOLEAN NOT NULL,
    rsi14_1m DOUBLE NOT NULL,
    rsi14_5m DOUBLE NOT NULL,
    rsi14_15m DOUBLE NOT NULL,
    rsi14_30m DOUBLE NOT NULL,
    kyle_lambda DOUBLE NOT NULL,
    kyle_lambda_zscore DOUBLE NOT NULL,
    kyle_r_squared DOUBLE NOT NULL,
    bipower_jump_ratio DOUBLE NOT NULL,
    bipower_continuous_vol DOUBLE NOT NULL,
    bipower_jump_vol DOUBLE NOT NULL,
    bipower_jump_detected BOOLEAN NOT NULL,
    bipower_jump_zscore DOUBLE NOT NULL,
    hawkes_intensity DOUBLE NOT NULL,
    hawkes_branching DOUBLE NOT NULL,
    hawkes_intensity_zscore DOUBLE NOT NULL,
    hawkes_cascade BOOLEAN NOT NULL,
    entropy_normalized DOUBLE NOT NULL,
    entropy_roc DOUBLE NOT NULL,
    resilience_speed DOUBLE NOT NULL,
    resilience_ratio DOUBLE NOT NULL,
    resilience_zscore DOUBLE NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS signal (
    timestamp BIGINT NOT NULL,
    coin VARCHAR NOT NULL,
    direction VARCHAR NOT NULL,
    pattern VARCHAR NOT NULL,
    confidence VARCHAR NOT NULL,
    amplifiers INTEGER NOT NULL,
    flow_state VARCHAR NOT NULL,
    book_state VARCHAR NOT NULL,
    smart_money_state VARCHAR NOT NULL,
    cdm_state VARCHAR NOT NULL,
    rsi_state VARCHAR NOT NULL,
    amro_state VARCHAR NOT NULL,
    vpin_state VARCHAR NOT NULL,
    sweep_state VARCHAR NOT NULL,
    trend_filter VARCHAR NOT NULL,
    sig_strength DOUBLE NOT NULL,
    sig_velocity DOUBLE NOT NULL,
    cdm_momentum_raw DOUBLE NOT NULL,
    cdm_momentum_zscore DOUBLE NOT NULL,
    vpin_directional_raw DOUBLE NOT NULL,
    flow_imb_30s_raw DOUBLE NOT NULL,
    flow_imb_5m_raw DOUBLE NOT NULL,
    spread_bps DOUBLE NOT NULL,
    price_vs_daily_vwap DOUBLE NOT NULL,
    rsi_composite_long INTEGER NOT NULL,
    rsi_composite_short INTEGER NOT NULL,
    flow_horizon_diverging BOOLEAN NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS heartbeat (
    timestamp BIGINT NOT NULL,
    coin VARCHAR NOT NULL,
    price DOUBLE NOT NULL,
    position_state VARCHAR NOT NULL,
    direction VARCHAR NOT NULL,
    favorable_bps DOUBLE NOT NULL,
    current_stop DOUBLE NOT NULL,
    equity DOUBLE NOT NULL,
    signal_direction VARCHAR NOT NULL,
    setup VARCHAR NOT NULL,
    vol_regime VARCHAR NOT NULL,
    spread_bps DOUBLE NOT NULL,
    event_rate INTEGER NOT NULL,
    warmed_up BOOLEAN NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS orders (
    timestamp BIGINT NOT NULL,
    coin VARCHAR NOT NULL,
    event VARCHAR NOT NULL,
    order_id VARCHAR NOT NULL,
    side VARCHAR NOT NULL,
    price DOUBLE NOT NULL,
    size DOUBLE NOT NULL,
    order_type VARCHAR NOT NULL,
    fill_price DOUBLE NOT NULL,
    fill_size DOUBLE NOT NULL,
    reason VARCHAR NOT NULL,
    pattern VARCHAR NOT NULL,
    confidence VARCHAR NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS trades (
    entry_time BIGINT NOT NULL,
    exit_time BIGINT NOT NULL,
    direction VARCHAR NOT NULL,
    entry_price DOUBLE NOT NULL,
    exit_price DOUBLE NOT NULL,
    size_btc DOUBLE NOT NULL,
    notional DOUBLE NOT NULL,
    pnl DOUBLE NOT NULL,
    fees DOUBLE NOT NULL,
    exit_reason VARCHAR NOT NULL,
    setup_pattern VARCHAR,
    confidence VARCHAR,
    coin VARCHAR NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS app_kv (
    key VARCHAR PRIMARY KEY,
    value VARCHAR NOT NULL
))",
};

// One placeholder for each of the 62 columns, broken into lines by column group: the second line
// is the three amro columns, the fifth the six obi columns. DuckDB rejects the statement when the
// count differs from the table's, but it cannot notice two DOUBLE values in each other's place.
inline constexpr std::string_view insert_indicators = R"(INSERT INTO indicators VALUES (
    ?, ?, ?,
    ?, ?, ?,
    ?, ?, ?,
    ?, ?, ?,
    ?, ?, ?, ?, ?, ?,
    ?, ?, ?,
    ?, ?, ?,
    ?, ?, ?, ?, ?,
    ?, ?, ?,
    ?, ?, ?, ?, ?,
    ?,
    ?, ?, ?,
    ?, ?, ?, ?,
    ?, ?, ?,
    ?, ?, ?, ?, ?,
    ?, ?, ?, ?,
    ?, ?,
    ?, ?, ?
))";

// The 27 positions are the timestamp, four texts, the amplifiers count, nine more texts from
// flow_state to trend_filter, nine doubles from sig_strength to price_vs_daily_vwap, two integers
// and a flag.
inline constexpr std::string_view insert_signal =
    "INSERT INTO signal VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Fourteen positions; the equity in the eighth is what equity_curve reads back.
inline constexpr std::string_view insert_heartbeat =
    "INSERT INTO heartbeat VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Thirteen positions. order_id is not a key, so one order can have several rows, one for each
// event stored. The order's price and size are the sixth and seventh values, the filled ones the
// ninth and tenth.
inline constexpr std::string_view insert_order = "INSERT INTO orders VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Thirteen positions with the coin last. Only the eleventh and twelfth, setup_pattern and
// confidence, may be NULL. Running it twice stores the trade twice, which is what count_trade lets
// a caller check beforehand.
inline constexpr std::string_view insert_trade = "INSERT INTO trades VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Rows of one trade: its entry and exit times, coin and direction name it.
inline constexpr std::string_view count_trade =
    "SELECT COUNT(*) FROM trades WHERE entry_time = ? AND exit_time = ? AND coin = ? AND direction = ?";

// The key is the primary key, so this gives one row or none, and none means that the key is not
// stored.
inline constexpr std::string_view kv_get = "SELECT value FROM app_kv WHERE key = ?";
// One statement, so a failed write leaves the previous value in place.
inline constexpr std::string_view kv_set = "INSERT OR REPLACE INTO app_kv (key, value) VALUES (?, ?)";

// Newest exits first; the parameter is the largest number of rows wanted. Trades with the same
// exit_time have no fixed order among themselves, so the limit may cut between them either way.
inline constexpr std::string_view trade_log =
    R"(SELECT entry_time, exit_time, direction, entry_price, exit_price, size_btc, notional, pnl, fees, exit_reason, setup_pattern, confidence, coin
    FROM trades ORDER BY exit_time DESC LIMIT ?)";
// The limit applies to all coins together, so a coin that writes more often takes more of the
// rows. Newest come first, the reverse of the history queries below.
inline constexpr std::string_view recent_signals = R"(SELECT timestamp, direction, pattern, confidence, amplifiers,
    flow_state, book_state, smart_money_state, cdm_state,
    rsi_state, amro_state, vpin_state, sweep_state, trend_filter
    FROM signal ORDER BY timestamp DESC LIMIT ?)";
// The start is inclusive and rows come oldest first, ready to draw from left to right. There is no
// limit, so the length of the window alone decides how many rows come back.
inline constexpr std::string_view equity_curve =
    "SELECT timestamp, equity FROM heartbeat WHERE timestamp >= ? ORDER BY timestamp ASC";
// Same inclusive window and order as equity_curve, with more columns. Rows are not thinned out as
// in indicator_history.
inline constexpr std::string_view heartbeat_history = R"(SELECT timestamp, price, equity, position_state, direction,
    favorable_bps, signal_direction, setup, vol_regime, spread_bps
    FROM heartbeat WHERE timestamp >= ? ORDER BY timestamp ASC)";
// A chart draws about as many points as it has pixels: a window of more than $3 rows (the
// coin's, or every market's when $2 is NULL) is cut into equal time buckets from its first
// row to its last, and each bucket is answered by its newest row, as stored. A window of $3
// rows or fewer comes back whole (a bucket per row). Every value of a bucket is taken by the
// same comparison of the same key in the same order, so a row is never pieced together from
// several, even when two markets stored a row in the same microsecond.
inline constexpr std::string_view indicator_history = R"(WITH span AS (
    SELECT COUNT(*) AS rows, MIN(timestamp) AS first, (MAX(timestamp) - MIN(timestamp)) // $3 + 1 AS width
    FROM indicators WHERE timestamp >= $1 AND ($2 IS NULL OR coin = $2)
)
SELECT max(timestamp) AS ts, arg_max(rsi14_1m, timestamp), arg_max(rsi14_5m, timestamp),
    arg_max(rsi14_15m, timestamp), arg_max(rsi14_30m, timestamp),
    arg_max(amro_value, timestamp), arg_max(cdm_normalized, timestamp), arg_max(cdm_momentum, timestamp),
    arg_max(vpin_rolling, timestamp), arg_max(obi_weighted_imbalance, timestamp), arg_max(wfi_smart_flow, timestamp),
    arg_max(flow_imb_1m, timestamp), arg_max(spread_bps, timestamp), arg_max(funding_zscore, timestamp)
    FROM indicators, span WHERE timestamp >= $1 AND ($2 IS NULL OR coin = $2)
    GROUP BY CASE WHEN span.rows <= $3 THEN rowid ELSE (timestamp - span.first) // span.width END
    ORDER BY ts ASC)";

// A trade with a pnl of exactly 0 counts on the losing side. For pnl values 10, 0 and -4 the seven
// answers are 3, 1, 6, 10, -2, 10 and 4. COALESCE turns the NULL that SUM and AVG give over no
// rows into 0; single_value would report that NULL as an error. The two counts are BIGINT and the
// rest DOUBLE, so they need different Value types there.
inline constexpr std::array<std::string_view, 7> stats{
    "SELECT COUNT(*) FROM trades",
    "SELECT COUNT(*) FROM trades WHERE pnl > 0",
    "SELECT COALESCE(SUM(pnl), 0) FROM trades",
    "SELECT COALESCE(AVG(pnl), 0) FROM trades WHERE pnl > 0",
    "SELECT COALESCE(AVG(pnl), 0) FROM trades WHERE pnl <= 0",
    "SELECT COALESCE(SUM(pnl), 0) FROM trades WHERE pnl > 0",
    "SELECT COALESCE(SUM(ABS(pnl)), 0) FROM trades WHERE pnl <= 0",
};

}  // namespace tarnwell::db::sql
