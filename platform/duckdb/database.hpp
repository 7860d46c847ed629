#pragma once
// A database file and connections to it.

#include "platform/duckdb/statement.hpp"
#include "platform/result/result.hpp"

#include <duckdb.h>

#include <string>
#include <string_view>

namespace platform::duckdb {

enum class AccessMode { read_write, read_only };

// How an instance may use the machine; an empty field keeps DuckDB's default.
struct Resources {
    std::string memory_limit;    // DuckDB's size text, e.g. "256MB": its cache and work memory
    std::string temp_directory;  // where work beyond that limit spills
    // Freed memory above this size goes back to the system instead of staying in the
    // allocator's caches, which the memory limit does not count; released by background
    // threads when set.
    std::string allocator_flush_threshold;
    bool allocator_background_threads = false;
    // The WAL size at which a commit folds the WAL into the file: what a start after a kill
    // replays.
    std::string checkpoint_threshold;
};

class Database {
public:
    // Opens the file at `path`: read-write creates it when missing; read-only needs it to exist
    // and replays its WAL in memory without writing.
    static Result<Database> open(const std::string& path, AccessMode mode = AccessMode::read_write,
                                 const Resources& resources = {});

    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    duckdb_database handle() const { return handle_; }

private:
    explicit Database(duckdb_database handle) : handle_(handle) {}
    duckdb_database handle_ = nullptr;
};

class Connection {
public:
    static Result<Connection> connect(const Database& database);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs `sql` as one batch without parameters, discarding any rows.
    Result<void> execute(const std::string& sql);
    Result<Statement> prepare(const std::string& sql);

private:
    explicit Connection(duckdb_connection handle) : handle_(handle) {}
    duckdb_connection handle_ = nullptr;
};

}  // namespace platform::duckdb
