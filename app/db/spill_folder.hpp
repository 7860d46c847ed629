#pragma once
// The folder beside the store file where DuckDB spills work beyond its memory limit. DuckDB
// removes its spill files when it closes; a process that ends without closing it (a kill, an
// _Exit after a close that took too long) leaves them, hundreds of MB each time.

#include <cstddef>
#include <string>

namespace tarnwell::db {

std::string spill_folder_of(const std::string& database_path);

// Removes every entry directly in the folder (a link, not what it points to); a folder inside
// it is left alone. Only while no instance of the database is open but the caller's own: the
// files are that instance's. Returns the number of entries that could not be removed.
std::size_t empty_spill_folder(const std::string& database_path);

}  // namespace tarnwell::db
