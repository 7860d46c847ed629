#pragma once
// The store file that a first start on a full disk leaves behind: DuckDB created it and could
// not write its header, and refuses the empty file from then on. It holds nothing to lose.

#include <string>

namespace tarnwell::db {

// Removes the file at `path` when it is a regular file of 0 bytes with no WAL of any bytes
// beside it (an empty WAL goes with it); true when it was removed. A file that holds bytes is
// never touched.
bool remove_if_empty(const std::string& path);

}  // namespace tarnwell::db
