/*
 * Reads query results through DuckDB's C API: a QueryResult fetches chunks, a DataChunk owns one
 * of them, and a Column gives access to one vector inside it. Chunks and results release their C
 * objects on destruction and hand that duty over when moved. A Column owns nothing, so it and the
 * text views taken from it must not outlive their chunk. Fetching moves the result forward, so
 * each chunk is delivered once.
 */
#include "platform/duckdb/query_result.hpp"

#include "platform/duckdb/error_text.hpp"

#include <utility>

namespace platform::duckdb {

// The data and validity pointers are looked up once here, so reading a row is plain array access.
// Both point into the chunk's memory.
Column::Column(duckdb_vector vector, std::uint64_t rows)
    : vector_(vector),
      data_(duckdb_vector_get_data(vector)),
      validity_(duckdb_vector_get_validity(vector)),
      rows_(rows) {}

duckdb_type Column::type() const {
    duckdb_logical_type logical = duckdb_vector_get_column_type(vector_);
    const duckdb_type id = duckdb_get_type_id(logical);
    // DuckDB hands out a newly allocated logical type on each call, so it is destroyed once its id
    // has been read.
    duckdb_destroy_logical_type(&logical);
    return id;
}

bool Column::all_valid() const {
    // DuckDB may leave out the mask when a vector has no NULLs. Otherwise each row has one bit,
    // set when valid: row 70 is bit 6 of word 1.
    if (validity_ == nullptr) return true;
    for (std::uint64_t row = 0; row < rows_; ++row) {
        if (!is_valid(row)) return false;
    }
    return true;
}

DataChunk::DataChunk(DataChunk&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

DataChunk& DataChunk::operator=(DataChunk&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) duckdb_destroy_data_chunk(&handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DataChunk::~DataChunk() {
    if (handle_ != nullptr) duckdb_destroy_data_chunk(&handle_);
}

std::uint64_t DataChunk::rows() const { return duckdb_data_chunk_get_size(handle_); }
std::uint64_t DataChunk::column_count() const { return duckdb_data_chunk_get_column_count(handle_); }
Column DataChunk::column(std::uint64_t index) const {
    return Column(duckdb_data_chunk_get_vector(handle_, index), rows());
}

// duckdb_result is a plain C struct, so copying it duplicates its internal pointers. Clearing
// owned_ in the source ensures that only the new object destroys them.
QueryResult::QueryResult(QueryResult&& other) noexcept
    : result_(other.result_), owned_(std::exchange(other.owned_, false)) {
    // The source is reset to an empty result so that it no longer refers to data owned elsewhere.
    other.result_ = duckdb_result{};
}

QueryResult& QueryResult::operator=(QueryResult&& other) noexcept {
    if (this != &other) {
        // The result held so far is released before its fields are overwritten, as nothing else
        // refers to it.
        if (owned_) duckdb_destroy_result(&result_);
        result_ = other.result_;
        owned_ = std::exchange(other.owned_, false);
        other.result_ = duckdb_result{};
    }
    return *this;
}

QueryResult::~QueryResult() {
    if (owned_) duckdb_destroy_result(&result_);
}

std::uint64_t QueryResult::column_count() { return duckdb_column_count(&result_); }
duckdb_type QueryResult::column_type(std::uint64_t index) { return duckdb_column_type(&result_, index); }
std::string QueryResult::column_name(std::uint64_t index) {
    const char* name = duckdb_column_name(&result_, index);
    // DuckDB returns null for an index out of range, and a std::string must not be built from
    // null.
    return name != nullptr ? name : "";
}

Result<std::optional<DataChunk>> QueryResult::next_chunk() {
    duckdb_data_chunk chunk = duckdb_fetch_chunk(result_);
    if (chunk == nullptr) {
        // A null chunk stands for both the end of the rows and a failed fetch; only the result's
        // error text tells them apart.
        if (const char* error = duckdb_result_error(&result_); error != nullptr) return Error{error_text(error, "")};
        return std::optional<DataChunk>{};
    }
    return std::optional<DataChunk>{DataChunk(chunk)};
}

std::string type_name(duckdb_type type) {
    switch (type) {
        case DUCKDB_TYPE_BOOLEAN: return "BOOLEAN";
        case DUCKDB_TYPE_TINYINT: return "TINYINT";
        case DUCKDB_TYPE_SMALLINT: return "SMALLINT";
        case DUCKDB_TYPE_INTEGER: return "INTEGER";
        case DUCKDB_TYPE_BIGINT: return "BIGINT";
        case DUCKDB_TYPE_UTINYINT: return "UTINYINT";
        case DUCKDB_TYPE_USMALLINT: return "USMALLINT";
        case DUCKDB_TYPE_UINTEGER: return "UINTEGER";
        case DUCKDB_TYPE_UBIGINT: return "UBIGINT";
        case DUCKDB_TYPE_HUGEINT: return "HUGEINT";
        case DUCKDB_TYPE_FLOAT: return "FLOAT";
        case DUCKDB_TYPE_DOUBLE: return "DOUBLE";
        case DUCKDB_TYPE_DECIMAL: return "DECIMAL";
        case DUCKDB_TYPE_VARCHAR: return "VARCHAR";
        case DUCKDB_TYPE_BLOB: return "BLOB";
        case DUCKDB_TYPE_TIMESTAMP: return "TIMESTAMP";
        case DUCKDB_TYPE_DATE: return "DATE";
        // A type without a case above still gets a usable text, made from its number in DuckDB's
        // enum.
        default: return "type " + std::to_string(static_cast<int>(type));
    }
}

}  // namespace platform::duckdb
