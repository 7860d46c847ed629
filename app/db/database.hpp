#pragma once
// The history store: one DuckDB file with its six tables, one connection behind a mutex.
// Every operation takes the lock for its statements only, and an exception under the lock
// releases it and comes back as an error.
//
// After a storage failure (a full disk, a file-size limit, a read-only file system, EIO; see
// platform::duckdb::is_storage_failure) the store never touches that DuckDB instance again: it
// closes it and opens the same file anew, which replays what was committed. Until a read-write
// open succeeds (tried with a growing wait, ReopenSchedule) the file is opened read-only when it
// can be, so reads go on while writes fail; when it cannot, reads fail too. No call waits for
// the file to recover. One instance at a time has the file open: an instance is swapped for
// the next under the lock, once the readers still turning its rows into JSON are done, so a
// read never finds the store between two instances.
//
// Closed trades the store cannot write yet wait in it (WaitingTrades) for the life of the
// process, whatever engine run closed them, and are written in order once writes work again.

#include "app/db/json_text.hpp"
#include "app/db/reopen_schedule.hpp"
#include "app/db/trade_stats.hpp"
#include "app/db/waiting_trades.hpp"
#include "core/records/closed_trade.hpp"
#include "core/records/engine_snapshot.hpp"
#include "core/records/order_telemetry.hpp"
#include "platform/duckdb/duckdb.hpp"
#include "platform/result/result.hpp"
#include "platform/runtime/clock.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tarnwell::db {

class Database {
public:
    // Opens or creates the file and creates the missing tables; tables that exist are used
    // as they are, whatever their layout. An empty file (a first start that could not write
    // the file's header) is made a new database; a file with any bytes in it is never replaced.
    // `clock` paces the reopening after a storage failure; `waiting_trade_limit` (at least 1)
    // bounds the closed trades kept while the store refuses writes.
    static platform::Result<std::shared_ptr<Database>> open(
        const std::string& path,
        std::shared_ptr<const platform::runtime::Clock> clock = std::make_shared<platform::runtime::SystemClock>(),
        std::size_t waiting_trade_limit = WaitingTrades::default_limit);

    // What the DuckDB instance of the file at `path` may use. Left to its defaults, DuckDB
    // takes 80 % of the machine's memory for its cache and never has to give any back, so
    // weeks of telemetry grow the process. 256 MB holds the tables' newest row groups and the
    // chart's read (which streams the window through a 2,000-bucket aggregate) with room to
    // spare; work beyond it spills into "<file>.tmp" beside the file, in the data folder.
    static constexpr std::string_view memory_limit = "256MB";
    // A kill leaves at most this much WAL (and the commit that crossed it) for the next start to
    // replay before it answers: DuckDB replays a WAL of single-row commits at about 1.3 s a MB,
    // so its default of 16 MB took 16 s. The telemetry writes about 2.3 KB a second, so the
    // WAL is folded into the file every four minutes or so.
    static constexpr std::string_view checkpoint_threshold = "512KB";
    static platform::duckdb::Resources resources(const std::string& path);

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The orderly end: folds the WAL into the file, closes the file and empties the spill
    // folder, so that the next start replays nothing. Every later call fails; closing again
    // does nothing. Waits for the statement that holds the lock and for readers of rows.
    platform::Result<void> close();
    // The end did not come (a restart that failed): the next call opens the file again.
    void open_after_close();

    // Row writes (one row each, positional, in column order).
    platform::Result<void> insert_order(const brackwater::OrderTelemetry& record);
    platform::Result<void> insert_indicators(const brackwater::EngineSnapshot& snapshot, std::string_view coin);
    platform::Result<void> insert_signal(const brackwater::EngineSnapshot& snapshot, std::string_view coin);
    platform::Result<void> insert_heartbeat(const brackwater::EngineSnapshot& snapshot, std::string_view coin);
    // A closed trade is written behind those that wait; when the store refuses it, it waits
    // too, and the answer is the failure.
    platform::Result<void> insert_trade(const brackwater::ClosedTrade& trade);
    // Writes the trade unless a row of it (same entry and exit time, coin and direction) is
    // stored already: the retry of a write whose outcome is unknown. A commit can report a
    // failure after its WAL write went through (DuckDB's checkpoint after it failed).
    platform::Result<void> insert_trade_once(const brackwater::ClosedTrade& trade);

    // Writes the closed trades that wait, in order, as far as the store takes them. Answers
    // when the store next tries its file read-write while some still wait; none when none do.
    std::optional<std::chrono::steady_clock::time_point> write_waiting_trades();
    // The process ends: one last try, read-write whatever the schedule says, then each trade
    // still waiting is named in an ERROR.
    void give_up_waiting_trades();
    std::size_t waiting_trade_count();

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
    // The coin's rows, or every market's without one; a window of more rows than a chart
    // draws is thinned to at most `indicator_history_rows`, the newest row of each of equal
    // time buckets (the newest stored row is always among them).
    static constexpr std::int64_t indicator_history_rows = 2000;
    platform::Result<JsonText> indicator_history(std::int64_t since_us, std::optional<std::string_view> coin);
    platform::Result<TradeStats> stats();

private:
    // One open DuckDB instance with its connection and prepared statements, reachable only
    // under the lock.
    class Session {
    public:
        Session(platform::duckdb::Database database, platform::duckdb::Connection connection, bool writable)
            : database_(std::move(database)), connection_(std::move(connection)), writable_(writable) {}

        static platform::Result<std::unique_ptr<Session>> open(const std::string& path,
                                                               platform::duckdb::AccessMode mode);

        bool writable() const { return writable_; }
        platform::duckdb::Connection& connection() { return connection_; }
        // Prepared once per text, then reused for the life of the instance; `sql` must be one of
        // the constant statement texts. Only for writes: a plan keeps what the tables held when
        // it was made.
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
        bool writable_;
    };

    // A reader's claim on the open instance: DuckDB keeps a result's rows in its instance's
    // buffers, so the store does not close the instance while a claim is held. Taken under the
    // lock, released without it; a reader releases it before its next call on the store.
    class Claim {
    public:
        explicit Claim(std::atomic<int>& claims) : claims_(&claims) { claims.fetch_add(1, std::memory_order_relaxed); }
        Claim(Claim&& other) noexcept : claims_(std::exchange(other.claims_, nullptr)) {}
        Claim& operator=(Claim&&) = delete;
        ~Claim() {
            if (claims_ == nullptr) return;
            claims_->fetch_sub(1, std::memory_order_release);
            claims_->notify_all();
        }

    private:
        std::atomic<int>* claims_;
    };

    enum class Access { read, write };

    // A read's rows with the claim on the instance that holds them (members are destroyed in
    // reverse order: the rows first).
    struct Rows {
        Claim claim;
        platform::duckdb::QueryResult result;
    };

    Database(std::string path, std::shared_ptr<const platform::runtime::Clock> clock, std::unique_ptr<Session> session,
             std::size_t waiting_trade_limit)
        : path_(std::move(path)),
          clock_(std::move(clock)),
          session_(std::move(session)),
          waiting_trades_(waiting_trade_limit) {}

    template <typename Body>
    auto locked(Access access, Body&& body) -> decltype(body(std::declval<Session&>()));

    using BindParameters = std::function<platform::Result<void>(platform::duckdb::Statement&)>;
    platform::Result<Rows> select(std::string_view sql, const BindParameters& bind);
    platform::Result<Rows> select(std::string_view sql, std::int64_t parameter);
    static platform::Result<void> write_trade(Session& session, const brackwater::ClosedTrade& trade);
    static platform::Result<void> write_trade_once(Session& session, const brackwater::ClosedTrade& trade);

    // The rest run under the lock.
    template <typename Body>
    auto under_lock(Access access, Body&& body) -> decltype(body(std::declval<Session&>()));
    platform::Result<Session*> session_for(Access access);
    // A write reached the file. When its commit folded the WAL into the file (the WAL shrank),
    // the instance is closed and the file opened anew (about 50 ms once folded): an instance
    // kept its plans' view of the tables from before each fold (about 10 MB an hour of
    // telemetry while the same three plans were reused), the blocks each fold wrote in its
    // cache (about 4 MB a day, until its limit) and a few MB more at each fold in the running
    // application. The memory freed goes back to the system then, and at least once a minute
    // of writes: DuckDB's allocator kept about 100 MB of freed pages between two folds.
    void written();
    // A failure to open is a storage failure.
    void renew_session();
    static constexpr std::chrono::seconds release_interval{60};
    void close_after(const std::string& error);
    // Tries the file read-write; when that fails, read-only, so that reads go on.
    void reopen();
    void open_read_only();
    // Closes the open instance once no reader holds rows of it.
    void close_session();
    platform::Result<void> write_waiting();

    std::mutex mutex_;
    const std::string path_;
    const std::shared_ptr<const platform::runtime::Clock> clock_;
    std::unique_ptr<Session> session_;  // empty while closed
    bool ended_ = false;                // closed for good by close()
    std::uintmax_t wal_bytes_ = 0;      // the WAL's size after the last write
    std::chrono::steady_clock::time_point released_at_{};
    std::atomic<int> claims_{0};        // readers' claims on `session_`
    ReopenSchedule schedule_;
    WaitingTrades waiting_trades_;
};

template <typename Body>
auto Database::locked(Access access, Body&& body) -> decltype(body(std::declval<Session&>())) {
    std::lock_guard lock(mutex_);
    return under_lock(access, std::forward<Body>(body));
}

template <typename Body>
auto Database::under_lock(Access access, Body&& body) -> decltype(body(std::declval<Session&>())) {
    auto session = session_for(access);
    if (!session) return session.error();
    try {
        auto outcome = body(**session);
        if (!outcome && platform::duckdb::is_storage_failure(outcome.message())) {
            close_after(outcome.message());
        } else if (outcome && access == Access::write) {
            written();
        }
        return outcome;
    } catch (const std::exception& failure) {
        return platform::Error{failure.what()};
    }
}

}  // namespace tarnwell::db
