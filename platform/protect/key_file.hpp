#pragma once
// The wrapping key kept in a file of the user's configuration folder: 32 random bytes in a
// file of mode 0600 inside a directory of mode 0700, both owned by the user. A key file or
// directory that others could read, or that another user owns, is refused, not repaired.

#include "platform/protect/secret_bytes.hpp"
#include "platform/result/result.hpp"

#include <filesystem>

namespace platform::protect {

inline constexpr const char* kKeyFileName = "data-protection.key";

bool key_file_exists(const std::filesystem::path& directory);
Result<SecretBytes> load_or_create_key_file(const std::filesystem::path& directory);

}  // namespace platform::protect
