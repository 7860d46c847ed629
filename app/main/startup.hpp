#pragma once
// The start-up steps that can stop the process, each with its fatal message.

#include "app/db/database.hpp"
#include "platform/shell/settings.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include <sys/types.h>

namespace tarnwell::app_main {

// Flushes the log, writes the message to standard error and ends the process with status 1.
[[noreturn]] void fatal(std::string_view message);

// Makes every file the process creates from now on private to the user (umask 077): DuckDB
// creates the database file, and its WAL anew after every checkpoint, with the process's mask.
// Returns the user's own mask, which the processes the application starts get back.
mode_t make_own_files_private();

// Creates the database's folder (mode 0700) with its missing parents, then opens the store;
// after make_own_files_private(), so that its files are the user's alone.
std::shared_ptr<db::Database> open_store(const std::filesystem::path& database);

// Closes the store for the end of the process (its WAL folded into the file, its spill folder
// emptied), waiting for that at most `limit`; past it, or when the close fails, a WARN, and the
// process ends with the store as it is: the next start replays what the WAL holds. The store
// stays until the process ends.
void close_store_within(db::Database& store, std::chrono::milliseconds limit);

// Builds the compiled-in shell settings on a named thread with an 8 MiB stack.
platform::shell::Settings build_context_on_large_stack();

}  // namespace tarnwell::app_main
