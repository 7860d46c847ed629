#pragma once
// A prepared statement with positional parameters, numbered from 1.

#include "platform/duckdb/query_result.hpp"
#include "platform/result/result.hpp"

#include <duckdb.h>

#include <cstdint>
#include <string_view>

namespace platform::duckdb {

class Statement {
public:
    explicit Statement(duckdb_prepared_statement handle) : handle_(handle) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    std::uint64_t parameter_count() const;

    Result<void> bind_int64(std::uint64_t index, std::int64_t value);
    Result<void> bind_int32(std::uint64_t index, std::int32_t value);
    Result<void> bind_uint8(std::uint64_t index, std::uint8_t value);
    Result<void> bind_double(std::uint64_t index, double value);
    Result<void> bind_bool(std::uint64_t index, bool value);
    Result<void> bind_text(std::uint64_t index, std::string_view value);
    Result<void> bind_null(std::uint64_t index);

    // Runs with the bound parameters; the rows are materialised in the result, so it can be
    // read after the connection has moved on.
    Result<QueryResult> query();
    // Runs with the bound parameters and discards any rows.
    Result<void> execute();

private:
    duckdb_prepared_statement handle_ = nullptr;
};

}  // namespace platform::duckdb
