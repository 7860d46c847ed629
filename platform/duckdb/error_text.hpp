#pragma once
// DuckDB's error texts as the wrapper hands them on, and what they tell about the database
// that produced them.

#include <string>
#include <string_view>

namespace platform::duckdb {

// The text of a DuckDB error without the stack trace that fatal errors carry; `fallback` when
// DuckDB gave none.
std::string error_text(const char* raw, std::string_view fallback);

// True for the errors after which the database instance must not be used again: a failed
// read or write of its files ("IO Error"), a commit that could not write the WAL (DuckDB keeps
// the instance open, but what it holds after a torn WAL write is not to be trusted), and the
// fatal and internal errors that invalidate the instance (a failed checkpoint is one; every
// later statement then fails). Reopening the file replays what was committed.
bool is_storage_failure(std::string_view error);

// True when DuckDB refused to open a file because it is not one of its database files (an
// empty file is one). Not said of a file another process holds: its lock is refused first.
bool is_not_a_database_file(std::string_view error);

}  // namespace platform::duckdb
