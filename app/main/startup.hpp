#pragma once
// The start-up steps that can stop the process, each with its fatal message.

#include "app/db/database.hpp"
#include "platform/shell/settings.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace tarnwell::app_main {

// Flushes the log, writes the message to standard error and ends the process with status 1.
[[noreturn]] void fatal(std::string_view message);

// Creates the database's folder (mode 0700) with its missing parents, then opens the store
// with files private to the user (umask 077 from then on).
std::shared_ptr<db::Database> open_store(const std::filesystem::path& database);

// Builds the compiled-in shell settings on a named thread with an 8 MiB stack.
platform::shell::Settings build_context_on_large_stack();

}  // namespace tarnwell::app_main
