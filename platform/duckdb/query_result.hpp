#pragma once
// A query's rows, read chunk by chunk: each chunk holds up to a vector's worth of rows in
// one column vector per selected column, with a validity mask for NULLs.

#include "platform/result/result.hpp"

#include <duckdb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::duckdb {

// One column of one chunk. Accessors do not check the type: check `type()` once per result.
class Column {
public:
    Column(duckdb_vector vector, std::uint64_t rows);

    std::uint64_t rows() const { return rows_; }
    duckdb_type type() const;

    bool is_valid(std::uint64_t row) const {
        return validity_ == nullptr || ((validity_[row / 64] >> (row % 64)) & 1U) != 0;
    }
    bool all_valid() const;

    std::int64_t int64_at(std::uint64_t row) const { return static_cast<const std::int64_t*>(data_)[row]; }
    std::int32_t int32_at(std::uint64_t row) const { return static_cast<const std::int32_t*>(data_)[row]; }
    std::uint8_t uint8_at(std::uint64_t row) const { return static_cast<const std::uint8_t*>(data_)[row]; }
    double double_at(std::uint64_t row) const { return static_cast<const double*>(data_)[row]; }
    bool bool_at(std::uint64_t row) const { return static_cast<const bool*>(data_)[row]; }
    std::string_view text_at(std::uint64_t row) const {
        const auto& s = static_cast<const duckdb_string_t*>(data_)[row];
        const std::uint32_t length = s.value.inlined.length;
        // Texts of up to 12 bytes live inside the entry, longer ones behind its pointer.
        const char* bytes = length <= 12 ? s.value.inlined.inlined : s.value.pointer.ptr;
        return {bytes, length};
    }

private:
    duckdb_vector vector_;
    const void* data_;
    const std::uint64_t* validity_;
    std::uint64_t rows_;
};

class DataChunk {
public:
    explicit DataChunk(duckdb_data_chunk handle) : handle_(handle) {}
    DataChunk(DataChunk&& other) noexcept;
    DataChunk& operator=(DataChunk&& other) noexcept;
    DataChunk(const DataChunk&) = delete;
    DataChunk& operator=(const DataChunk&) = delete;
    ~DataChunk();

    std::uint64_t rows() const;
    std::uint64_t column_count() const;
    Column column(std::uint64_t index) const;

private:
    duckdb_data_chunk handle_ = nullptr;
};

class QueryResult {
public:
    QueryResult() = default;
    QueryResult(QueryResult&& other) noexcept;
    QueryResult& operator=(QueryResult&& other) noexcept;
    QueryResult(const QueryResult&) = delete;
    QueryResult& operator=(const QueryResult&) = delete;
    ~QueryResult();

    std::uint64_t column_count();
    duckdb_type column_type(std::uint64_t index);
    std::string column_name(std::uint64_t index);

    // The next chunk, or nothing when the rows are exhausted.
    Result<std::optional<DataChunk>> next_chunk();

    duckdb_result* raw() { return &result_; }

private:
    duckdb_result result_{};
    bool owned_ = false;

    friend class Statement;
};

// Name of a column type as SQL spells it ("BIGINT", "VARCHAR"), for error texts.
std::string type_name(duckdb_type type);

}  // namespace platform::duckdb
