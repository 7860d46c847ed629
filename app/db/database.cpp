/*
 * Keeps the history store usable over a long run with one DuckDB session at a time on its file.
 * Work enters through locked() with read or write access, and session_for decides whether a
 * session fits, reopening the file when a retry is due. After a storage failure the store falls
 * back to a read-only session, so histories stay readable while writes are refused. Query results
 * leave the lock with a claim on the session, and a session is closed only when no claims remain.
 */
#include "app/db/database.hpp"

#include "app/db/empty_file.hpp"
#include "app/db/spill_folder.hpp"
#include "app/db/statements.hpp"
#include "platform/log/log.hpp"

#include <filesystem>
#include <system_error>

namespace tarnwell::db {

namespace {

constexpr std::string_view log_target = "tarnwell_app::db";

// Size of the log DuckDB keeps beside the file. A missing or unreadable log counts as 0, and the
// error-code overload keeps a failed lookup from throwing.
std::uintmax_t wal_bytes(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path + ".wal", error);
    return error ? 0 : size;
}

}  // namespace

// Applied at every open, so a renewed or read-only session runs under the same limits as the first
// one.
platform::duckdb::Resources Database::resources(const std::string& path) {
    return {.memory_limit = std::string(memory_limit),
            .temp_directory = spill_folder_of(path),
            .allocator_flush_threshold = "8MB",
            .allocator_background_threads = true,
            .checkpoint_threshold = std::string(checkpoint_threshold)};
}

// The connection needs the opened file, hence the order; if connecting fails, the file is closed
// again on return. The last argument records whether the session may write, which session_for and
// close rely on.
platform::Result<std::unique_ptr<Database::Session>> Database::Session::open(const std::string& path,
                                                                             platform::duckdb::AccessMode mode) {
    auto file = platform::duckdb::Database::open(path, mode, resources(path));
    if (!file) return file.error();
    auto connection = platform::duckdb::Connection::connect(*file);
    if (!connection) return connection.error();
    return std::make_unique<Session>(std::move(*file), std::move(*connection),
                                     mode == platform::duckdb::AccessMode::read_write);
}

platform::Result<std::shared_ptr<Database>> Database::open(const std::string& path,
                                                           std::shared_ptr<const platform::runtime::Clock> clock,
                                                           std::size_t waiting_trade_limit) {
    // Measured before the open, because opening replays the log and may leave nothing to measure.
    const std::uintmax_t log_left = wal_bytes(path);
    const auto opening = std::chrono::steady_clock::now();
    auto session = Session::open(path, platform::duckdb::AccessMode::read_write);
    // The conditions run left to right, so the file is touched only after an open failed with the
    // message for a file that is not a database, and is removed only when empty. The open is then
    // tried once more; any other failure is returned as it is.
    if (!session && platform::duckdb::is_not_a_database_file(session.message()) && remove_if_empty(path)) {
        platform::log::warn(log_target, "database file was empty: starting a new database");
        session = Session::open(path, platform::duckdb::AccessMode::read_write);
    }
    if (!session) return session.error();
    if (log_left > 0) {
        // A process that ended without closing the store: its WAL was replayed by this open.
        const auto took = std::chrono::steady_clock::now() - opening;
        platform::log::info(log_target, "store log replayed",
                            {{"wal_bytes", static_cast<std::int64_t>(log_left)},
                             {"replay_ms", std::chrono::duration_cast<std::chrono::milliseconds>(took).count()}});
    }
    // Its spill files too, now that this instance holds the file and has spilled nothing yet.
    empty_spill_folder(path);

    std::shared_ptr<Database> store(
        new Database(path, std::move(clock), std::move(*session), waiting_trade_limit));
    // Runs at every start, so each statement has to accept a table that already exists. The first
    // failure ends the loop, and open() returns that error without a store.
    auto created = store->locked(Access::write, [](Session& session) -> platform::Result<void> {
        for (std::string_view statement : sql::create_tables) {
            if (auto done = session.connection().execute(std::string(statement)); !done) return done;
        }
        return {};
    });
    if (!created) return created.error();
    return store;
}

// Prepares a text once per session and returns the stored statement afterwards. The cache belongs
// to the session and goes with it, so the pointer must not be kept past a renewal or closing.
platform::Result<platform::duckdb::Statement*> Database::Session::statement(std::string_view sql) {
    if (auto found = statements_.find(sql); found != statements_.end()) return &found->second;
    auto prepared = connection_.prepare(std::string(sql));
    if (!prepared) return prepared.error();
    auto [entry, inserted] = statements_.emplace(sql, std::move(*prepared));
    return &entry->second;
}

// Prepares anew at each call. The result of a select is read after the lock is released, and a
// statement of its own keeps later calls with the same SQL from running it again.
platform::Result<platform::duckdb::Statement> Database::Session::read_statement(std::string_view sql) {
    return connection_.prepare(std::string(sql));
}

// For queries with a single 64-bit parameter; DuckDB counts parameters from 1.
platform::Result<Database::Rows> Database::select(std::string_view sql, std::int64_t parameter) {
    return select(sql, [parameter](platform::duckdb::Statement& statement) { return statement.bind_int64(1, parameter); });
}

platform::Result<Database::Rows> Database::select(std::string_view sql, const BindParameters& bind) {
    return locked(Access::read, [&](Session& session) -> platform::Result<Rows> {
        auto statement = session.read_statement(sql);
        if (!statement) return statement.error();
        if (auto bound = bind(*statement); !bound) return bound.error();
        auto result = statement->query();
        if (!result) return result.error();
        // The claim is taken while the lock is still held, so the session cannot be closed between
        // the query and the caller's reading of the rows.
        return Rows{Claim(claims_), std::move(*result)};
    });
}

// Follow-up to a successful write: clears the failure state, detects a checkpoint and gives free
// memory back.
void Database::written() {
    schedule_.succeeded();
    const std::uintmax_t wal = wal_bytes(path_);
    // A log smaller than at the last look means DuckDB has folded it into the file: 12 MB before
    // and 0 now counts as a fold, 12 MB and then 13 MB does not.
    const bool folded = wal < wal_bytes_;
    wal_bytes_ = wal;
    if (folded) renew_session();
    // Memory is released after a fold, or once release_interval has passed since the last release,
    // and not at every write.
    if (const auto now = clock_->steady_now(); folded || now - released_at_ >= release_interval) {
        platform::duckdb::release_free_memory();
        released_at_ = now;
    }
}

platform::Result<void> Database::close() {
    // Held to the end, also while close_session waits for readers. A thread must therefore let go
    // of its own rows before it calls this, or it waits for itself.
    std::lock_guard lock(mutex_);
    if (ended_) return {};
    // Set before the work, so a repeated close returns success at once and session_for refuses
    // further use.
    ended_ = true;
    platform::Result<void> folded;
    // Folds the log into the file while the session is still open, which leaves the next start
    // nothing to replay. A read-only session cannot do this and is just closed.
    if (session_ && session_->writable()) folded = session_->connection().execute("CHECKPOINT");
    close_session();
    // Leftover spill files are reported only if the checkpoint went well, so its error is not
    // overwritten. Three files left give "3 spill files could not be removed".
    if (const std::size_t left = empty_spill_folder(path_); left > 0 && folded) {
        folded = platform::Error{std::to_string(left) + " spill files could not be removed"};
    }
    return folded;
}

// Lifts the refusal and opens nothing; the next access finds no session and reopens the file if
// the schedule allows it.
void Database::open_after_close() {
    std::lock_guard lock(mutex_);
    ended_ = false;
}

// Called with the lock held. A missing or read-only session first gets a chance to reopen for
// writing, if the retry is due. After that a read takes whatever session there is, while a write
// needs a writable one; the errors carry the last storage failure.
platform::Result<Database::Session*> Database::session_for(Access access) {
    if (ended_) return platform::Error{"history store closed: the process is ending"};
    if ((!session_ || !session_->writable()) && schedule_.due(clock_->steady_now())) reopen();
    if (!session_) return platform::Error{"history store closed after a storage failure: " + schedule_.last_error()};
    if (access == Access::write && !session_->writable()) {
        return platform::Error{"history store is read-only after a storage failure: " + schedule_.last_error()};
    }
    return session_.get();
}

// The old session has to go first, since the file allows one instance. If the new open fails, the
// store follows the same path as after a storage failure.
void Database::renew_session() {
    const auto started = std::chrono::steady_clock::now();
    close_session();
    auto renewed = Session::open(path_, platform::duckdb::AccessMode::read_write);
    if (!renewed) {
        close_after(renewed.message());
        return;
    }
    session_ = std::move(*renewed);
    const auto took = std::chrono::steady_clock::now() - started;
    platform::log::debug(log_target, "history store opened anew after a fold",
                         {{"reopen_ms", std::chrono::duration_cast<std::chrono::milliseconds>(took).count()}});
}

void Database::close_after(const std::string& error) {
    close_session();
    // Records the error and gets the wait until the next try. This comes before the read-only
    // open, so session_for can name the cause even if that open fails too.
    const auto wait = schedule_.failed(clock_->steady_now(), error);
    platform::log::warn(log_target, "history store closed after a storage failure",
                        {{"error", error}, {"retry_in_ms", static_cast<std::int64_t>(wait.count())}});
    open_read_only();
}

void Database::reopen() {
    close_session();  // a read-only instance: only one instance may have the file open
    auto writable = Session::open(path_, platform::duckdb::AccessMode::read_write);
    if (writable) {
        // The schedule is not told of success here. That is left to written(), so a file that
        // opens but cannot be written does not count as recovered.
        session_ = std::move(*writable);
        platform::log::info(log_target, "history store reopened");
        return;
    }
    const auto wait = schedule_.failed(clock_->steady_now(), writable.message());
    platform::log::warn(log_target, "history store could not be reopened",
                        {{"error", writable.message()}, {"retry_in_ms", static_cast<std::int64_t>(wait.count())}});
    open_read_only();
}

// A failure is not reported here: session_ stays empty, and session_for answers with the last
// storage error until a retry succeeds.
void Database::open_read_only() {
    if (auto readable = Session::open(path_, platform::duckdb::AccessMode::read_only)) {
        session_ = std::move(*readable);
        platform::log::info(log_target, "history store open read-only until it can be written again");
    }
}

void Database::close_session() {
    // New claims are taken under the lock only, which this thread holds: the count only falls.
    for (int held = claims_.load(std::memory_order_acquire); held != 0; held = claims_.load(std::memory_order_acquire)) {
        claims_.wait(held, std::memory_order_acquire);
    }
    session_.reset();
}

}  // namespace tarnwell::db
