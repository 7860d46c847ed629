#pragma once
// The shell's settings, fixed when the application is built and handed to the shell once.

#include "platform/shell/csp.hpp"
#include "platform/shell/semver.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::shell {

struct PackageInfo {
    std::string product_name;
    SemVer version;
    std::string identifier;
    std::string description;
    std::string package_name;
    std::vector<std::string> authors;
};

struct LogicalSize {
    int width = 0;
    int height = 0;
};

// Options the window sets itself; everything else stays at the toolkit's defaults.
struct WindowSettings {
    std::string label;
    std::string title;
    LogicalSize size;
    LogicalSize min_size;
    std::string content_path;  // the embedded file shown first
};

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // 8-bit RGBA rows, top to bottom
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // https URLs of the update manifest
    std::string pubkey;                  // base64 of a minisign public key file; empty disables updates
    std::string install_mode;

    bool enabled() const { return !pubkey.empty() && !endpoints.empty(); }
};

struct Settings {
    PackageInfo package;
    WindowSettings window;
    Icon icon;
    CspPolicy csp;
    std::vector<std::string> csp_unmodified_directives;
    UpdaterSettings updater;
    bool developer_extras = false;
};

}  // namespace platform::shell
