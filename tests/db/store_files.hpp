#pragma once
// Test helpers: a scratch directory per test and raw reads of a store file, done with the
// store closed so the reads see what reached the file.

#include "platform/duckdb/database.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace tarnwell::db::testing {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

struct Null {
    friend bool operator==(Null, Null) { return true; }
};
using Cell = std::variant<Null, std::int64_t, double, bool, std::string>;

struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<Cell>> rows;

    // The cell of `column` in row `row`; fails the test when the column is missing.
    const Cell& at(std::size_t row, const std::string& column) const;
};

// Runs `sql` on the file with a connection of its own (INTEGER and BIGINT read as int64).
Table query_file(const std::string& path, const std::string& sql, const platform::duckdb::Resources& resources = {});
// Runs statements that return no rows (setting up a file before the store opens it).
void execute_on_file(const std::string& path, const std::vector<std::string>& statements);

std::string describe(const Cell& cell);

}  // namespace tarnwell::db::testing
