/*
 * Stores orders, indicators, signals, heartbeats, closed trades and key-value pairs through
 * prepared statements, and reads a stored value back by key. A plain row write enters through
 * locked, asks the session for its statement and binds the values by position, so each chain of
 * bind calls must follow the column order of its table in statements.hpp. Closed trades from
 * insert_trade take a longer path: they join waiting_trades_ under mutex_, and write_waiting then
 * tries to store what is queued. Failures travel back as Result values, and the first one ends the
 * write.
 */
#include "app/db/database.hpp"

#include "app/db/single_value.hpp"
#include "app/db/statements.hpp"
#include "core/engine/enums.hpp"

#include <string>

namespace tarnwell::db {

namespace {

using brackwater::stored_text;
using platform::duckdb::Statement;

// Binds parameters in column order; the first failure is kept and stops the rest.
class Binder {
public:
    // The binder keeps only a reference, so the statement must outlive it.
    explicit Binder(Statement& statement) : statement_(statement) {}

    Binder& int64(std::int64_t value) { return bind([&](auto i) { return statement_.bind_int64(i, value); }); }
    Binder& int32(std::int32_t value) { return bind([&](auto i) { return statement_.bind_int32(i, value); }); }
    Binder& uint8(std::uint8_t value) { return bind([&](auto i) { return statement_.bind_uint8(i, value); }); }
    Binder& real(double value) { return bind([&](auto i) { return statement_.bind_double(i, value); }); }
    Binder& flag(bool value) { return bind([&](auto i) { return statement_.bind_bool(i, value); }); }
    Binder& text(std::string_view value) { return bind([&](auto i) { return statement_.bind_text(i, value); }); }
    // An absent value is bound as an explicit NULL, so it still uses up its position and the
    // values after it stay in their columns. Suits only columns that allow NULL.
    Binder& optional_text(std::optional<std::string_view> value) {
        if (value) return text(*value);
        return bind([&](auto i) { return statement_.bind_null(i); });
    }

    platform::Result<void> execute() {
        // After a failed bind the statement is not run, so no row is stored with a parameter
        // missing.
        if (!status_) return status_;
        return statement_.execute();
    }
    platform::Result<platform::duckdb::QueryResult> query() {
        if (!status_) return status_.error();
        return statement_.query();
    }

private:
    // Shared step of the typed binders: each passes a lambda that binds its value at the index it
    // is given. Returning the binder is what lets the calls chain.
    template <typename Bind>
    Binder& bind(Bind&& bind_one) {
        // Once a bind has failed, later ones are skipped and status_ keeps the first error for
        // execute or query to return.
        if (status_) status_ = bind_one(next_);
        ++next_;
        return *this;
    }

    Statement& statement_;
    // DuckDB numbers parameters from 1, not 0.
    std::uint64_t next_ = 1;
    platform::Result<void> status_;
};

// The columns this fills in signal and heartbeat are NOT NULL, so a signal without a setup is
// stored as the word none.
std::string_view setup_pattern_text(const brackwater::SetupSignal& signal) {
    return signal.setup ? stored_text(signal.setup->pattern) : std::string_view("none");
}

}  // namespace

platform::Result<void> Database::insert_order(const brackwater::OrderTelemetry& r) {
    // The order_id column is text. The local lives until the locked call has returned, so the view
    // bound from it stays valid while the statement runs.
    const std::string order_id = std::to_string(r.order_id);
    return locked(Access::write, [&](Session& session) -> platform::Result<void> {
        auto statement = session.statement(sql::insert_order);
        if (!statement) return statement.error();
        return Binder(**statement)
            .int64(r.timestamp)
            .text(r.coin)
            .text(r.event)
            .text(order_id)
            .text(r.side)
            .real(r.price)
            .real(r.size)
            .text(r.order_type)
            .real(r.fill_price)
            .real(r.fill_size)
            .text(r.reason)
            .text(r.pattern)
            .text(r.confidence)
            .execute();
    });
}

platform::Result<void> Database::insert_indicators(const brackwater::EngineSnapshot& s, std::string_view coin) {
    return locked(Access::write, [&](Session& session) -> platform::Result<void> {
        auto statement = session.statement(sql::insert_indicators);
        if (!statement) return statement.error();
        // The 62 values have to match the columns of indicators one for one. Most are neighbouring
        // doubles, so two calls swapped by mistake would still bind and store, only under the
        // wrong names. A new column needs its place in the table, a placeholder and a call here,
        // all at the same position.
        return Binder(**statement)
            .int64(static_cast<std::int64_t>(s.timestamp))
            .text(coin)
            .real(s.price)
            .real(s.amro.amro_value)
            .real(s.amro.amro_upper_thresh)
            .real(s.amro.amro_lower_thresh)
            .real(s.cdm.cdm_normalized)
            .real(s.cdm.cdm_momentum)
            .flag(s.cdm.cdm_divergence)
            .real(s.vpin.vpin_rolling)
            .real(s.vpin.vpin_directional)
            .real(s.vpin.vpin_percentile)
            .real(s.obi.obi_weighted_imbalance)
            .real(s.obi.obi_velocity)
            .real(s.obi.obi_size_count_div)
            .real(s.obi.obi_microprice)
            .real(s.obi.obi_micro_dev_bps)
            .real(s.obi.obi_micro_zscore)
            .real(s.wfi.wfi_smart_flow)
            .real(s.wfi.wfi_retail_flow)
            .real(s.wfi.wfi_whale_rate)
            .flag(s.sweep.sweep_active)
            .flag(s.sweep.sweep_tradeable)
            .real(s.sweep.sweep_confidence)
            .real(s.funding.funding_zscore)
            .real(s.funding.funding_oi_delta)
            .text(stored_text(s.funding.funding_oi_regime))
            .text(stored_text(s.funding.funding_leverage_regime))
            .real(s.funding.funding_curvature)
            .real(s.volatility.vol_1m)
            .real(s.volatility.vol_1h)
            .text(stored_text(s.volatility.vol_regime))
            .real(s.flow.flow_imb_30s)
            .real(s.flow.flow_imb_1m)
            .real(s.flow.flow_imb_5m)
            .real(s.flow.flow_imb_15m)
            .real(s.flow.flow_imb_1h)
            .real(s.spread.spread_bps)
            .real(s.vwap.vwap_session)
            .real(s.vwap.vwap_daily)
            .flag(s.vwap.vwap_near)
            .real(s.rsi14_1m)
            .real(s.rsi14_5m)
            .real(s.rsi14_15m)
            .real(s.rsi14_30m)
            .real(s.kyle.kyle_lambda)
            .real(s.kyle.kyle_lambda_zscore)
            .real(s.kyle.kyle_r_squared)
            .real(s.bipower.bipower_jump_ratio)
            .real(s.bipower.bipower_continuous_vol)
            .real(s.bipower.bipower_jump_vol)
            .flag(s.bipower.bipower_jump_detected)
            .real(s.bipower.bipower_jump_zscore)
            .real(s.hawkes.hawkes_intensity)
            .real(s.hawkes.hawkes_branching)
            .real(s.hawkes.hawkes_intensity_zscore)
            .flag(s.hawkes.hawkes_cascade)
            .real(s.entropy.entropy_normalized)
            .real(s.entropy.entropy_roc)
            .real(s.resilience.resilience_speed)
            .real(s.resilience.resilience_ratio)
            .real(s.resilience.resilience_zscore)
            .execute();
    });
}

platform::Result<void> Database::insert_signal(const brackwater::EngineSnapshot& s, std::string_view coin) {
    const brackwater::SetupSignal& signal = s.signal;
    const brackwater::SignalState& state = signal.state;
    return locked(Access::write, [&](Session& session) -> platform::Result<void> {
        auto statement = session.statement(sql::insert_signal);
        if (!statement) return statement.error();
        // Without a setup the row still fills its NOT NULL columns: pattern and confidence become
        // none and amplifiers becomes 0. The two RSI composites are bound as uint8 and widen to
        // the INTEGER columns.
        return Binder(**statement)
            .int64(static_cast<std::int64_t>(s.timestamp))
            .text(coin)
            .text(stored_text(signal.direction))
            .text(setup_pattern_text(signal))
            .text(signal.setup ? stored_text(signal.setup->confidence) : std::string_view("none"))
            .int32(signal.setup ? signal.setup->amplifiers : 0)
            .text(stored_text(state.flow_state))
            .text(stored_text(state.book_state))
            .text(stored_text(state.smart_money_state))
            .text(stored_text(state.cdm_state))
            .text(stored_text(state.rsi_state))
            .text(stored_text(state.amro_state))
            .text(stored_text(state.vpin_state))
            .text(stored_text(state.sweep_state))
            .text(stored_text(signal.trend_filter))
            .real(s.sig_strength)
            .real(s.sig_velocity)
            .real(state.cdm_momentum_raw)
            .real(state.cdm_momentum_zscore)
            .real(state.vpin_directional_raw)
            .real(state.flow_imb_30s_raw)
            .real(state.flow_imb_5m_raw)
            .real(state.spread_bps)
            .real(state.price_vs_daily_vwap)
            .uint8(state.rsi_composite_long)
            .uint8(state.rsi_composite_short)
            .flag(state.flow_horizon_diverging)
            .execute();
    });
}

platform::Result<void> Database::insert_heartbeat(const brackwater::EngineSnapshot& s, std::string_view coin) {
    return locked(Access::write, [&](Session& session) -> platform::Result<void> {
        auto statement = session.statement(sql::insert_heartbeat);
        if (!statement) return statement.error();
        // Two directions go into this row: the snapshot's own in the fifth column and the signal's
        // in the ninth. Both are text, so exchanging them would raise no error.
        return Binder(**statement)
            .int64(static_cast<std::int64_t>(s.timestamp))
            .text(coin)
            .real(s.price)
            .text(s.position_state)
            .text(stored_text(s.direction))
            .real(s.favorable_bps)
            .real(s.current_stop)
            .real(s.equity)
            .text(stored_text(s.signal.direction))
            .text(setup_pattern_text(s.signal))
            .text(stored_text(s.vol_regime))
            .real(s.spread.spread_bps)
            .int32(static_cast<std::int32_t>(s.event_rate))
            .flag(s.warmed_up)
            .execute();
    });
}

// The trade is queued before any write is tried, and the attempt covers the queue rather than this
// trade alone. The result is therefore that of the queue's write. One hold of mutex_ spans both
// steps.
platform::Result<void> Database::insert_trade(const brackwater::ClosedTrade& trade) {
    std::lock_guard lock(mutex_);
    waiting_trades_.add(trade);
    return write_waiting();
}

// Goes straight to the table without joining waiting_trades_. The check and the insert run inside
// the same locked call.
platform::Result<void> Database::insert_trade_once(const brackwater::ClosedTrade& trade) {
    return locked(Access::write, [&](Session& session) { return write_trade_once(session, trade); });
}

// Tries the queue again and tells the caller when to come back: no time when nothing is waiting,
// otherwise the next attempt set in schedule_.
std::optional<std::chrono::steady_clock::time_point> Database::write_waiting_trades() {
    std::lock_guard lock(mutex_);
    if (waiting_trades_.empty()) return std::nullopt;
    (void)write_waiting();
    // The write's own result is dropped because the queue itself shows the outcome: whatever is
    // still in it needs another attempt.
    if (waiting_trades_.empty()) return std::nullopt;
    return schedule_.next_attempt();
}

// Last attempt before the process ends. It asks for a reopen when there is no writable session,
// without looking at whether schedule_ is due, then tries the queue once more. The trades still
// queued after that are handed to give_up with the reason.
void Database::give_up_waiting_trades() {
    std::lock_guard lock(mutex_);
    if (waiting_trades_.empty()) return;
    if (!session_ || !session_->writable()) reopen();
    (void)write_waiting();
    waiting_trades_.give_up("closed trade not stored: the process ended first");
}

// Takes mutex_ because other calls may be changing the queue at the same moment.
std::size_t Database::waiting_trade_count() {
    std::lock_guard lock(mutex_);
    return waiting_trades_.size();
}

// Expects mutex_ to be held: insert_trade, write_waiting_trades and give_up_waiting_trades each
// lock it first, which is why this goes through under_lock. The queue decides for each trade
// whether once is set; if so, a trade already in the table counts as written and is not inserted
// again.
platform::Result<void> Database::write_waiting() {
    return waiting_trades_.write([this](const brackwater::ClosedTrade& trade, bool once) {
        return under_lock(Access::write, [&](Session& session) {
            return once ? write_trade_once(session, trade) : write_trade(session, trade);
        });
    });
}

// The trades table has no key that would refuse a duplicate, so the rows with the same entry time,
// exit time, coin and direction are counted first. Price, size and pnl are not compared: a trade
// that differs only in those is taken as already stored.
platform::Result<void> Database::write_trade_once(Session& session, const brackwater::ClosedTrade& trade) {
    auto check = session.read_statement(sql::count_trade);
    if (!check) return check.error();
    const std::string_view direction = stored_text(trade.direction);
    // Bound in the order of the WHERE clause, not of the table. The chain returns a reference to a
    // temporary Binder; plain auto copies it, so bound stays usable in the next statement, where a
    // reference would dangle.
    auto bound = Binder(*check).int64(trade.entry_time).int64(trade.exit_time).text(trade.coin).text(direction);
    auto rows = bound.query();
    if (!rows) return rows.error();
    auto stored = single_value<std::int64_t>(*rows);
    if (!stored) return stored.error();
    // Already stored counts as success, so repeating the call leaves the table as it was.
    if (*stored > 0) return {};
    return write_trade(session, trade);
}

// Inserts without looking for an earlier row. A missing pattern or confidence is stored as NULL
// here, whereas signal rows use the word none. The coin comes last, as in the table.
platform::Result<void> Database::write_trade(Session& session, const brackwater::ClosedTrade& t) {
    std::optional<std::string_view> pattern;
    if (t.setup_pattern) pattern = stored_text(*t.setup_pattern);
    std::optional<std::string_view> confidence;
    if (t.confidence) confidence = stored_text(*t.confidence);
    auto statement = session.statement(sql::insert_trade);
    if (!statement) return statement.error();
    return Binder(**statement)
        .int64(t.entry_time)
        .int64(t.exit_time)
        .text(stored_text(t.direction))
        .real(t.entry_price)
        .real(t.exit_price)
        .real(t.size_btc)
        .real(t.notional)
        .real(t.pnl)
        .real(t.fees)
        .text(t.exit_reason)
        .optional_text(pattern)
        .optional_text(confidence)
        .text(t.coin)
        .execute();
}

// Has three outcomes: an error, an empty optional when the key is not stored, and the value.
// Callers must tell the first two apart.
platform::Result<std::optional<std::string>> Database::kv_get(std::string_view key) {
    using Answer = platform::Result<std::optional<std::string>>;
    return locked(Access::read, [&](Session& session) -> Answer {
        auto statement = session.read_statement(sql::kv_get);
        if (!statement) return statement.error();
        if (auto bound = statement->bind_text(1, key); !bound) return bound.error();
        auto rows = statement->query();
        if (!rows) return rows.error();
        // Checked before reading, because text_at is only right for a VARCHAR column.
        if (rows->column_type(0) != DUCKDB_TYPE_VARCHAR) {
            return platform::Error{"invalid column type " + platform::duckdb::type_name(rows->column_type(0)) +
                                   " at index 0, name: value"};
        }
        for (;;) {
            auto chunk = rows->next_chunk();
            if (!chunk) return chunk.error();
            if (!chunk->has_value()) return std::optional<std::string>{};
            // A chunk may hold no rows without being the end of the result; only a missing chunk
            // means that the key was not found.
            if ((*chunk)->rows() == 0) continue;
            const platform::duckdb::Column value = (*chunk)->column(0);
            if (!value.is_valid(0)) return platform::Error{"unexpected NULL in column value"};
            // Copied into a string of its own, so the answer does not depend on the chunk, which
            // goes away when the lambda returns.
            return std::optional<std::string>{std::string(value.text_at(0))};
        }
    });
}

platform::Result<void> Database::kv_set(std::string_view key, std::string_view value) {
    return locked(Access::write, [&](Session& session) -> platform::Result<void> {
        auto statement = session.statement(sql::kv_set);
        if (!statement) return statement.error();
        return Binder(**statement).text(key).text(value).execute();
    });
}

// Stores all the entries or none, inside one transaction. If the second of three fails, the first
// is not kept either. Entries are written in the given order, so for a repeated key the last value
// wins.
platform::Result<void> Database::kv_set_all(
    std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
    return locked(Access::write, [&](Session& session) -> platform::Result<void> {
        auto& connection = session.connection();
        // After a storage failure the instance is not touched again, not even to roll back.
        auto abandon = [&](const platform::Error& error) -> platform::Result<void> {
            // The rollback's own result is dropped so that the caller gets the error that caused
            // it.
            if (!platform::duckdb::is_storage_failure(error.message)) (void)connection.execute("ROLLBACK");
            return error;
        };
        // A failed BEGIN returns directly, since no transaction was opened that would need a
        // rollback.
        if (auto begun = connection.execute("BEGIN TRANSACTION"); !begun) return begun.error();
        for (const auto& [key, value] : entries) {
            auto statement = session.statement(sql::kv_set);
            auto written = statement ? Binder(**statement).text(key).text(value).execute()
                                     : platform::Result<void>(statement.error());
            if (!written) return abandon(written.error());
        }
        // A failed commit takes the same way out as a failed write, so the connection is not left
        // inside the transaction unless storage itself failed.
        if (auto committed = connection.execute("COMMIT"); !committed) return abandon(committed.error());
        return {};
    });
}

}  // namespace tarnwell::db
