/*
 * Opens DuckDB databases, connects to them and runs or prepares SQL, with each C handle owned by
 * one movable object. A Database yields Connections, and a Connection yields Statements. Failures
 * come back as Result errors, and their text is copied out before the C object that holds it is
 * released. A moved-from object holds a null handle, which its destructor skips.
 */
#include "platform/duckdb/database.hpp"

#include "platform/duckdb/error_text.hpp"

#include <utility>

namespace platform::duckdb {

namespace {

// The configuration of the open; nothing when every default applies.
Result<duckdb_config> configuration(AccessMode mode, const Resources& resources) {
    // An empty value means the option is not set at all. Read-write access and disabled background
    // threads therefore map to empty text, not to an explicit setting.
    const std::pair<const char*, std::string> options[] = {
        {"access_mode", mode == AccessMode::read_only ? "READ_ONLY" : ""},
        {"memory_limit", resources.memory_limit},
        {"temp_directory", resources.temp_directory},
        {"allocator_flush_threshold", resources.allocator_flush_threshold},
        {"allocator_background_threads", resources.allocator_background_threads ? "true" : ""},
        {"checkpoint_threshold", resources.checkpoint_threshold},
    };
    duckdb_config config = nullptr;
    for (const auto& [name, value] : options) {
        if (value.empty()) continue;
        // The configuration is created at the first option that has a value. With only
        // memory_limit set to "256MB", access_mode is skipped, memory_limit creates the object and
        // the other options are skipped; with no values the result stays null.
        if (config == nullptr && duckdb_create_config(&config) == DuckDBError) {
            return Error{"failed to create database configuration"};
        }
        if (duckdb_set_config(config, name, value.c_str()) == DuckDBError) {
            // No caller receives the configuration on this path, so it has to be destroyed here.
            duckdb_destroy_config(&config);
            return Error{std::string("failed to configure ") + name + " " + value};
        }
    }
    return config;
}

}  // namespace

Result<Database> Database::open(const std::string& path, AccessMode mode, const Resources& resources) {
    auto config = configuration(mode, resources);
    if (!config) return config.error();
    duckdb_database handle = nullptr;
    char* error = nullptr;
    // A null configuration is accepted and opens the database with DuckDB's defaults.
    const bool failed = duckdb_open_ext(path.c_str(), &handle, *config, &error) == DuckDBError;
    // The open does not take ownership of the configuration, so it is destroyed here after success
    // and failure alike.
    if (*config != nullptr) duckdb_destroy_config(&*config);
    if (failed) {
        std::string message = error_text(error, "failed to open database");
        // The message is DuckDB's allocation and must go back through duckdb_free, after
        // error_text has copied it.
        if (error != nullptr) duckdb_free(error);
        duckdb_close(&handle);
        return Error{std::move(message)};
    }
    return Database(handle);
}

Database::Database(Database&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        // The handle already held is closed before it is replaced, otherwise its instance would
        // leak.
        if (handle_ != nullptr) duckdb_close(&handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Database::~Database() {
    if (handle_ != nullptr) duckdb_close(&handle_);
}

Result<Connection> Connection::connect(const Database& database) {
    duckdb_connection handle = nullptr;
    if (duckdb_connect(database.handle(), &handle) == DuckDBError) {
        duckdb_disconnect(&handle);
        return Error{"failed to connect to database"};
    }
    return Connection(handle);
}

Connection::Connection(Connection&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) duckdb_disconnect(&handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    if (handle_ != nullptr) duckdb_disconnect(&handle_);
}

Result<void> Connection::execute(const std::string& sql) {
    duckdb_result result{};
    const bool failed = duckdb_query(handle_, sql.c_str(), &result) == DuckDBError;
    std::string message;
    if (failed) {
        // The error text belongs to the result, so it is copied before duckdb_destroy_result,
        // which is needed after a failed query too.
        message = error_text(duckdb_result_error(&result), "query failed");
    }
    duckdb_destroy_result(&result);
    if (failed) return Error{std::move(message)};
    return {};
}

Result<Statement> Connection::prepare(const std::string& sql) {
    duckdb_prepared_statement handle = nullptr;
    if (duckdb_prepare(handle_, sql.c_str(), &handle) == DuckDBError) {
        // A failed prepare can still leave a statement object that carries the error. It is read
        // first and destroyed afterwards; with no object the fallback text is used.
        std::string message =
            error_text(handle != nullptr ? duckdb_prepare_error(handle) : nullptr, "failed to prepare statement");
        duckdb_destroy_prepare(&handle);
        return Error{std::move(message)};
    }
    return Statement(handle);
}

}  // namespace platform::duckdb
