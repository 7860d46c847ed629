#pragma once
// The history store: one DuckDB file with its six tables, one connection behind a mutex.
// Every operation takes the lock for its statements only, and an exception under the lock
// releases it and comes back as an error.

#include "app/db/json_text.hpp"
#include "app/db/trade_stats.hpp"
#include "core/records/closed_trade.hpp"
#include "core/records/engine_snapshot.hpp"
#include "core/records/order_telemetry.hpp"
#include "platform/duckdb/duckdb.hpp"
#include "platform/result/result.hpp"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnwell::db {

class Database {
public:
    // Opens or creates the file and creates the missing tables; tables that exist are used
    // as they are, whatever their layout.
    static platform::Result<std::shared_ptr<Database>> open(const std::string& path);

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Row writes (one row each, positional, in column order).
    platform::Result<void> insert_order(const brackwater::OrderTelemetry& record);
    platform::Result<void> insert_indicators(const brackwater::EngineSnapshot& snapshot, std::string_view coin);
    platform::Result<void> insert_signal(const brackwater::EngineSnapshot& snapshot, std::string_view coin);
    platform::Result<void> insert_heartbeat(const brackwater::EngineSnapshot& snapshot, std::string_view coin);
    platform::Result<void> insert_trade(const brackwater::ClosedTrade& trade);

    // Settings by name. Setting replaces the row atomically: a failed write keeps the old value.
    platform::Result<std::optional<std::string>> kv_get(std::string_view key);
    platform::Result<void> kv_set(std::string_view key, std::string_view value);
    // Several settings in one transaction: all are written, or none is.
    platform::Result<void> kv_set_all(std::initializer_list<std::pair<std::string_view, std::string_view>> entries);

    // History reads, answered as JSON arrays of the interface records. The lock is held while
    // the statement runs; the rows are turned into JSON after it is released.
    platform::Result<JsonText> trade_log(std::int64_t limit);
    platform::Result<JsonText> recent_signals(std::int64_t limit);
    platform::Result<JsonText> equity_curve(std::int64_t since_us);
    platform::Result<JsonText> heartbeat_history(std::int64_t since_us);
    platform::Result<JsonText> indicator_history(std::int64_t since_us);
    platform::Result<TradeStats> stats();

private:
    // The connection with its prepared statements, reachable only under the lock.
    class Session {
    public:
        Session(platform::duckdb::Database database, platform::duckdb::Connection connection)
            : database_(std::move(database)), connection_(std::move(connection)) {}

        platform::duckdb::Connection& connection() { return connection_; }
        // Prepared once per text, then reused; `sql` must be one of the constant statement texts.
        // Only for writes: a plan keeps what the tables held when it was made.
        platform::Result<platform::duckdb::Statement*> statement(std::string_view sql);
        // Prepared anew for every read. DuckDB plans a read from the table's statistics at that
        // moment (it packs sorted columns into the range they held), and a reused plan then
        // garbles rows stored since: the trade log asked before the first trade closed would
        // read that trade's texts and times wrongly.
        platform::Result<platform::duckdb::Statement> read_statement(std::string_view sql);

    private:
        platform::duckdb::Database database_;
        platform::duckdb::Connection connection_;
        std::unordered_map<std::string_view, platform::duckdb::Statement> statements_;
    };

    explicit Database(Session session) : session_(std::move(session)) {}

    template <typename Body>
    auto locked(Body&& body) -> decltype(body(std::declval<Session&>()));

    platform::Result<platform::duckdb::QueryResult> select(std::string_view sql, std::int64_t parameter);

    std::mutex mutex_;
    Session session_;
};

template <typename Body>
auto Database::locked(Body&& body) -> decltype(body(std::declval<Session&>())) {
    std::lock_guard lock(mutex_);
    try {
        return body(session_);
    } catch (const std::exception& failure) {
        return platform::Error{failure.what()};
    }
}

}  // namespace tarnwell::db
