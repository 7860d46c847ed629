/*
 * Gives database tests a temporary directory and a way to read or prepare a DuckDB file without
 * going through the application's store. Both entry points open their own database and connection
 * by path and release them on return, so calls share only the file itself. Failures of the
 * database layer become exceptions. Rows are copied in full into a Table, whose cells can then be
 * looked up by column name.
 */
#include "tests/db/store_files.hpp"

#include "platform/duckdb/duckdb.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace tarnwell::db::testing {

ScratchDir::ScratchDir() {
    // mkdtemp overwrites the trailing X characters in place, so it needs a mutable buffer; after
    // the call this same string holds the real directory name.
    std::string pattern = (std::filesystem::temp_directory_path() / "store-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would terminate the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Scans the names in order, so the first of two equal names wins. A missing column records a
// failure and lets the test go on, while a row index past the end throws std::out_of_range.
const Cell& Table::at(std::size_t row, const std::string& column) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == column) return rows.at(row).at(i);
    }
    ADD_FAILURE() << "no column " << column;
    static const Cell missing{};
    return missing;
}

namespace {

platform::duckdb::Connection connect(platform::duckdb::Database& database) {
    auto connection = platform::duckdb::Connection::connect(database);
    if (!connection) throw std::runtime_error(connection.message());
    return std::move(*connection);
}

platform::duckdb::Database open(const std::string& path, const platform::duckdb::Resources& resources = {}) {
    auto database = platform::duckdb::Database::open(path, platform::duckdb::AccessMode::read_write, resources);
    if (!database) throw std::runtime_error(database.message());
    return std::move(*database);
}

}  // namespace

Table query_file(const std::string& path, const std::string& sql, const platform::duckdb::Resources& resources) {
    // Locals are destroyed in reverse order: rows, statement and connection go before the database
    // they came from.
    auto database = open(path, resources);
    auto connection = connect(database);
    auto statement = connection.prepare(sql);
    if (!statement) throw std::runtime_error(statement.message());
    auto rows = statement->query();
    if (!rows) throw std::runtime_error(rows.message());

    Table table;
    const std::uint64_t width = rows->column_count();
    for (std::uint64_t i = 0; i < width; ++i) table.columns.push_back(rows->column_name(i));
    for (;;) {
        auto chunk = rows->next_chunk();
        if (!chunk) throw std::runtime_error(chunk.message());
        if (!chunk->has_value()) break;
        for (std::uint64_t r = 0; r < (*chunk)->rows(); ++r) {
            std::vector<Cell> row;
            for (std::uint64_t c = 0; c < width; ++c) {
                const platform::duckdb::Column column = (*chunk)->column(c);
                if (!column.is_valid(r)) {
                    row.emplace_back(Null{});
                    continue;
                }
                switch (column.type()) {
                    case DUCKDB_TYPE_BIGINT: row.emplace_back(column.int64_at(r)); break;
                    case DUCKDB_TYPE_INTEGER: row.emplace_back(std::int64_t{column.int32_at(r)}); break;
                    case DUCKDB_TYPE_DOUBLE: row.emplace_back(column.double_at(r)); break;
                    case DUCKDB_TYPE_BOOLEAN: row.emplace_back(column.bool_at(r)); break;
                    // Copied into a string of its own because the chunk is gone at the next pass,
                    // while the Table outlives it.
                    case DUCKDB_TYPE_VARCHAR: row.emplace_back(std::string(column.text_at(r))); break;
                    default: throw std::runtime_error("unexpected column type in test read");
                }
            }
            table.rows.push_back(std::move(row));
        }
    }
    return table;
}

void execute_on_file(const std::string& path, const std::vector<std::string>& statements) {
    auto database = open(path);
    auto connection = connect(database);
    // Runs in list order on one connection; the first failure throws and the later statements are
    // not run.
    for (const std::string& sql : statements) {
        auto done = connection.execute(sql);
        if (!done) throw std::runtime_error(done.message());
    }
}

std::string describe(const Cell& cell) {
    struct Printer {
        std::string operator()(Null) const { return "NULL"; }
        std::string operator()(std::int64_t v) const { return "int " + std::to_string(v); }
        std::string operator()(double v) const { return "double " + std::to_string(v); }
        std::string operator()(bool v) const { return v ? "true" : "false"; }
        std::string operator()(const std::string& v) const { return "'" + v + "'"; }
    };
    return std::visit(Printer{}, cell);
}

}  // namespace tarnwell::db::testing
