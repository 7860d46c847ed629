#pragma once
// Reads a closed database file back, apart from the application's own code, to see what it
// committed.

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

using Row = std::vector<std::string>;  // each value as text, "NULL" for a null

// The rows of a constant query; throws std::runtime_error when the file or the query fails.
std::vector<Row> query_rows(const std::filesystem::path& database, const char* sql);

}  // namespace e2e
