#pragma once
// Where the application keeps its data: "com.tarnwell.app" under the user's data folder
// ($XDG_DATA_HOME, else $HOME/.local/share, else the working directory).

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwell::app_main {

inline constexpr const char* app_directory_name = "com.tarnwell.app";
inline constexpr const char* database_file_name = "tarnwell.db";

// From the two variables as read; an empty value counts as unset.
std::filesystem::path data_base(const std::optional<std::string>& xdg_data_home, const std::optional<std::string>& home);

// data_base(...) / "com.tarnwell.app" / "tarnwell.db", from the environment.
std::filesystem::path database_path();

// The path's debug text: quoted, with backslashes and quotes escaped.
std::string debug_path(const std::filesystem::path& path);

}  // namespace tarnwell::app_main
