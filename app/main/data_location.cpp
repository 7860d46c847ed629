/*
 * Builds the database path from the environment and quotes paths for log fields.
 */
#include "app/main/data_location.hpp"

#include "platform/env/environment.hpp"

namespace tarnwell::app_main {

std::filesystem::path data_base(const std::optional<std::string>& xdg_data_home, const std::optional<std::string>& home) {
    if (xdg_data_home && !xdg_data_home->empty()) return *xdg_data_home;
    // With HOME=/home/u and no XDG_DATA_HOME this gives /home/u/.local/share.
    if (home && !home->empty()) return std::filesystem::path(*home) / ".local" / "share";
    return ".";
}

std::filesystem::path database_path() {
    return data_base(platform::env::get("XDG_DATA_HOME"), platform::env::get("HOME")) / app_directory_name /
           database_file_name;
}

std::string debug_path(const std::filesystem::path& path) {
    std::string text = "\"";
    for (const char c : path.string()) {
        // The escape goes before the character itself, so a"b comes out as "a\"b" with its outer
        // quotes.
        if (c == '\\' || c == '"') text += '\\';
        text += c;
    }
    text += '"';
    return text;
}

}  // namespace tarnwell::app_main
