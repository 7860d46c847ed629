/*
 * Derives the spill folder from the database path and clears it, taking filesystem errors as
 * codes.
 */
#include "app/db/spill_folder.hpp"

#include <filesystem>
#include <system_error>

namespace tarnwell::db {

std::string spill_folder_of(const std::string& database_path) { return database_path + ".tmp"; }

std::size_t empty_spill_folder(const std::string& database_path) {
    std::error_code error;
    std::size_t left = 0;
    // A missing folder sets error at once, giving 0.
    for (std::filesystem::directory_iterator entry(spill_folder_of(database_path), error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code kind_error;
        // is_directory follows links, so a link to a folder needs the second test to be removed.
        if (entry->is_directory(kind_error) && !entry->is_symlink(kind_error)) continue;
        std::error_code remove_error;
        if (!std::filesystem::remove(entry->path(), remove_error)) ++left;
    }
    return left;
}

}  // namespace tarnwell::db
