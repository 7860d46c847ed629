/*
 * The column type is checked before any value is read: DOUBLE when Value is double, BIGINT for any
 * other Value. Empty chunks are then skipped until a row turns up, and its first column is the
 * answer. A result without rows and a NULL are both errors, and rows after the first are not
 * looked at.
 */
#pragma once
// Reads the one value of a one-row, one-column query (a count or an aggregate).

#include "platform/duckdb/query_result.hpp"
#include "platform/result/result.hpp"

#include <cstdint>
#include <type_traits>

namespace tarnwell::db {

template <typename Value>
platform::Result<Value> single_value(platform::duckdb::QueryResult& rows) {
    constexpr duckdb_type expected = std::is_same_v<Value, double> ? DUCKDB_TYPE_DOUBLE : DUCKDB_TYPE_BIGINT;
    if (rows.column_type(0) != expected) {
        return platform::Error{"invalid column type " + platform::duckdb::type_name(rows.column_type(0)) +
                               " at index 0, name: " + rows.column_name(0)};
    }
    for (;;) {
        auto chunk = rows.next_chunk();
        if (!chunk) return chunk.error();
        if (!chunk->has_value()) return platform::Error{"query returned no rows"};
        if ((*chunk)->rows() == 0) continue;
        const platform::duckdb::Column column = (*chunk)->column(0);
        if (!column.is_valid(0)) return platform::Error{"unexpected NULL in column " + rows.column_name(0)};
        if constexpr (std::is_same_v<Value, double>) return column.double_at(0);
        else return column.int64_at(0);
    }
}

}  // namespace tarnwell::db
