/*
 * Builds the shell's settings record from constants compiled in here. The version text is parsed
 * first, and a failure returns its error before anything else is built; then identity, window,
 * icon, content policy and updater are filled in. The icon is computed pixel by pixel rather than
 * loaded, and the policy is assembled from the IPC and font origins.
 */
#include "platform/shell/app_settings.hpp"

#include "platform/shell/origins.hpp"

#include <cmath>
#include <string>

namespace platform::shell {
namespace {

constexpr std::string_view version_text = "0.1.41";
// The stylesheet served by the first origin refers to font files on the second, so the policy has
// to admit both, each under its own directive.
constexpr std::string_view font_stylesheet_origin = "https://fonts.googleapis.com";
constexpr std::string_view font_file_origin = "https://fonts.gstatic.com";
constexpr std::string_view update_manifest_url = "https://download.tarnwell.app/latest.json";
// The maker's minisign public key (base64 of the key file). Empty until the maker supplies
// one: an empty key disables updates rather than trusting anything unsigned.
constexpr std::string_view update_public_key = "";

// default-src covers the fetch directives not listed here. A browser that knows style-src-elem
// uses it instead of style-src for style and link elements, so the font origin has to stand in
// both.
CspPolicy content_security_policy() {
    const std::string self = "'self'";
    const std::string ipc = std::string(ipc_scheme) + ":";
    const std::string ipc_http_form(ipc_origin);
    const std::string styles(font_stylesheet_origin);
    return {
        {"default-src", {self, ipc, ipc_http_form}},
        {"connect-src", {self, ipc, ipc_http_form, "https:", "wss:"}},
        {"script-src", {self, "'unsafe-inline'", "'unsafe-eval'"}},
        {"style-src", {self, "'unsafe-inline'", styles}},
        {"style-src-elem", {self, "'unsafe-inline'", styles}},
        {"font-src", {self, std::string(font_file_origin), "data:"}},
        {"img-src", {self, "data:", "https:", "blob:"}},
        {"frame-src", {self, "https:"}},
    };
}

}  // namespace

Icon application_icon() {
    // A teal disc with a light bar across it on the interface's dark ground.
    constexpr int size = 48;
    Icon icon{size, size, std::vector<std::uint8_t>(size * size * 4)};
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Measured from the pixel's centre, which keeps the shape symmetric: columns 23 and 24
            // lie at -0.5 and +0.5.
            const double dx = x + 0.5 - size / 2.0;
            const double dy = y + 0.5 - size / 2.0;
            const double distance = std::sqrt(dx * dx + dy * dy);
            std::uint8_t* pixel = &icon.rgba[static_cast<std::size_t>((y * size + x) * 4)];
            std::uint8_t r = 0x12, g = 0x16, b = 0x1c, a = 0xff;
            if (distance < 20.0) { r = 0x2d; g = 0xd4; b = 0xbf; }
            // Later tests paint over earlier ones, so the order matters. This bar covers columns
            // 12 to 35 of rows 15 to 20.
            if (distance < 20.0 && std::abs(dy + 6.0) < 3.0 && std::abs(dx) < 12.0) { r = g = b = 0xf2; }
            // The stem covers columns 21 to 26 of rows 15 to 37; it shares the bar's top edge, and
            // together they form a T.
            if (distance < 20.0 && std::abs(dx) < 3.0 && dy > -9.0 && dy < 14.0) { r = g = b = 0xf2; }
            pixel[0] = r; pixel[1] = g; pixel[2] = b; pixel[3] = a;
        }
    }
    return icon;
}

Result<Settings> application_settings() {
    auto version = parse_semver(version_text);
    if (!version) return version.error();
    Settings settings;
    settings.package = PackageInfo{
        .product_name = "Tarnwell",
        .version = std::move(*version),
        .identifier = "com.tarnwell.app",
        .description = "Tarnwell desktop trading application",
        .package_name = "tarnwell-app",
        .authors = {},
    };
    settings.window = WindowSettings{
        .label = "main",
        .title = "Tarnwell",
        .size = {1280, 800},
        .min_size = {960, 600},
        .content_path = "index.html",
    };
    settings.icon = application_icon();
    settings.csp = content_security_policy();
    settings.csp_unmodified_directives = {"script-src"};
    settings.updater = UpdaterSettings{
        .endpoints = {std::string(update_manifest_url)},
        .pubkey = std::string(update_public_key),
        .install_mode = "passive",
    };
#ifndef NDEBUG
    // Set only in builds without NDEBUG; the others keep the default of Settings.
    settings.developer_extras = true;
#endif
    return settings;
}

}  // namespace platform::shell
