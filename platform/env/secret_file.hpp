#pragma once
// Reading a file that may hold a secret (".env" with PRIVATE_KEY) with no copy of its text left
// behind: read straight into one buffer, which is wiped when it grows and when it goes.

#include "platform/env/environment.hpp"

#include <filesystem>
#include <optional>

namespace platform::env {

// The whole file; absent when it cannot be opened or read.
std::optional<SecretText> read_secret_file(const std::filesystem::path& path);

}  // namespace platform::env
