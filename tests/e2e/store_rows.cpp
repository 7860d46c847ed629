/*
 * Runs one query against a DuckDB file through the C API and returns the rows as text. The query
 * is wrapped so that DuckDB casts each column to VARCHAR, then the result is read chunk by chunk,
 * column vector by column vector. Handles are released by hand, so a query error is kept until
 * they are closed and thrown last.
 */
#include "tests/e2e/store_rows.hpp"

#include <duckdb.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace e2e {

// The SQL is placed inside parentheses as a subquery, so it must be a single SELECT without a
// closing semicolon.
std::vector<Row> query_rows(const std::filesystem::path& database, const char* sql) {
    duckdb_database db = nullptr;
    if (duckdb_open(database.c_str(), &db) == DuckDBError) throw std::runtime_error("cannot open " + database.string());
    duckdb_connection connection = nullptr;
    if (duckdb_connect(db, &connection) == DuckDBError) {
        duckdb_close(&db);
        throw std::runtime_error("cannot connect to " + database.string());
    }
    // Every column as text, so one reader serves every query.
    const std::string text_sql = std::string("SELECT COLUMNS(*)::VARCHAR FROM (") + sql + ")";
    duckdb_result result;
    const bool failed = duckdb_query(connection, text_sql.c_str(), &result) == DuckDBError;
    // Copied now because the message belongs to the result, which is destroyed before the throw.
    std::string error = failed ? duckdb_result_error(&result) : "";
    std::vector<Row> rows;
    if (!failed) {
        const idx_t columns = duckdb_column_count(&result);
        while (duckdb_data_chunk chunk = duckdb_fetch_chunk(result)) {
            const idx_t size = duckdb_data_chunk_get_size(chunk);
            for (idx_t r = 0; r < size; ++r) {
                Row row;
                for (idx_t c = 0; c < columns; ++c) {
                    duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, c);
                    std::uint64_t* validity = duckdb_vector_get_validity(vector);
                    // A null validity mask means the column has no nulls in this chunk.
                    if (validity && !duckdb_validity_row_is_valid(validity, r)) {
                        row.emplace_back("NULL");
                        continue;
                    }
                    auto* strings = static_cast<duckdb_string_t*>(duckdb_vector_get_data(vector));
                    // The length is passed explicitly because DuckDB strings need not end in a
                    // zero byte.
                    row.emplace_back(duckdb_string_t_data(&strings[r]), duckdb_string_t_length(strings[r]));
                }
                rows.push_back(std::move(row));
            }
            duckdb_destroy_data_chunk(&chunk);
        }
    }
    // Needed after a failed query too, as the result then still owns its error message.
    duckdb_destroy_result(&result);
    duckdb_disconnect(&connection);
    duckdb_close(&db);
    if (failed) throw std::runtime_error(std::string(sql) + ": " + error);
    return rows;
}

}  // namespace e2e
