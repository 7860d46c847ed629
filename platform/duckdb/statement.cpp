/*
 * Binds values to a prepared DuckDB statement and runs it. Binding and running share one handle,
 * so parameters are bound first and then query or execute is called. Each bind goes through one
 * helper that turns DuckDB's status into a Result, while running hands back a QueryResult that
 * owns its rows. The handle is destroyed with the statement, unless a move has passed it on.
 */
#include "platform/duckdb/statement.hpp"

#include "platform/duckdb/error_text.hpp"

#include <string>
#include <utility>

namespace platform::duckdb {

namespace {

// The status carries no message, so the error names the position instead: a failed bind at index 3
// gives "failed to bind parameter 3".
Result<void> checked(duckdb_state state, std::uint64_t index) {
    if (state == DuckDBError) return Error{"failed to bind parameter " + std::to_string(index)};
    return {};
}

}  // namespace

Statement::Statement(Statement&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far is destroyed first, since overwriting its handle would leak
        // it.
        if (handle_ != nullptr) duckdb_destroy_prepare(&handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (handle_ != nullptr) duckdb_destroy_prepare(&handle_);
}

std::uint64_t Statement::parameter_count() const { return duckdb_nparams(handle_); }

Result<void> Statement::bind_int64(std::uint64_t index, std::int64_t value) {
    return checked(duckdb_bind_int64(handle_, index, value), index);
}
Result<void> Statement::bind_int32(std::uint64_t index, std::int32_t value) {
    return checked(duckdb_bind_int32(handle_, index, value), index);
}
Result<void> Statement::bind_uint8(std::uint64_t index, std::uint8_t value) {
    return checked(duckdb_bind_uint8(handle_, index, value), index);
}
Result<void> Statement::bind_double(std::uint64_t index, double value) {
    return checked(duckdb_bind_double(handle_, index, value), index);
}
Result<void> Statement::bind_bool(std::uint64_t index, bool value) {
    return checked(duckdb_bind_boolean(handle_, index, value), index);
}
Result<void> Statement::bind_text(std::uint64_t index, std::string_view value) {
    // The length is passed explicitly because a string_view need not end in a zero byte.
    return checked(duckdb_bind_varchar_length(handle_, index, value.data(), value.size()), index);
}
Result<void> Statement::bind_null(std::uint64_t index) {
    return checked(duckdb_bind_null(handle_, index), index);
}

Result<QueryResult> Statement::query() {
    QueryResult result;
    // Ownership is set before the call, because a failed execution also fills the result, with its
    // error text. The local object then destroys it on the error path, after error_text has made
    // its copy.
    result.owned_ = true;
    if (duckdb_execute_prepared(handle_, result.raw()) == DuckDBError) {
        return Error{error_text(duckdb_result_error(result.raw()), "statement failed")};
    }
    return result;
}

Result<void> Statement::execute() {
    // The rows are still materialised by query; they are freed when this local result goes out of
    // scope.
    auto result = query();
    if (!result) return result.error();
    return {};
}

}  // namespace platform::duckdb
