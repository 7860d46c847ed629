#include "platform/duckdb/database.hpp"

#include <utility>

namespace platform::duckdb {

Result<Database> Database::open(const std::string& path) {
    duckdb_database handle = nullptr;
    char* error = nullptr;
    if (duckdb_open_ext(path.c_str(), &handle, nullptr, &error) == DuckDBError) {
        std::string message = error != nullptr ? error : "failed to open database";
        if (error != nullptr) duckdb_free(error);
        duckdb_close(&handle);
        return Error{std::move(message)};
    }
    return Database(handle);
}

Database::Database(Database&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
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
        const char* text = duckdb_result_error(&result);
        message = text != nullptr ? text : "query failed";
    }
    duckdb_destroy_result(&result);
    if (failed) return Error{std::move(message)};
    return {};
}

Result<Statement> Connection::prepare(const std::string& sql) {
    duckdb_prepared_statement handle = nullptr;
    if (duckdb_prepare(handle_, sql.c_str(), &handle) == DuckDBError) {
        const char* text = handle != nullptr ? duckdb_prepare_error(handle) : nullptr;
        std::string message = text != nullptr ? text : "failed to prepare statement";
        duckdb_destroy_prepare(&handle);
        return Error{std::move(message)};
    }
    return Statement(handle);
}

}  // namespace platform::duckdb
