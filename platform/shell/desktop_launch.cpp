/*
 * Starts the handler itself when a mask is given and the scheme belongs to a desktop-file
 * application, since only that call takes a child setup function. Other cases go through GIO's
 * generic launch.
 */
#include "platform/shell/desktop_launch.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <sys/stat.h>

namespace platform::shell {
namespace {

// Runs in the child between fork and exec: umask is async-signal-safe.
void set_umask(gpointer mask) { ::umask(*static_cast<const mode_t*>(mask)); }

}  // namespace

Result<void> launch_default_handler(const std::string& uri, std::optional<mode_t> user_umask) {
    g_autoptr(GError) error = nullptr;
    if (user_umask) {
        // The handler GIO's own g_app_info_launch_default_for_uri picks first.
        g_autofree char* scheme = g_uri_parse_scheme(uri.c_str());
        g_autoptr(GAppInfo) handler = scheme ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
        if (handler && G_IS_DESKTOP_APP_INFO(handler)) {
            // A one-element list on the stack is enough, as GIO only reads it during the call.
            GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
            mode_t mask = *user_umask;
            if (!g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(handler), &uris, nullptr,
                                                           G_SPAWN_SEARCH_PATH, set_umask, &mask, nullptr, nullptr,
                                                           &error))
                return Error{error ? error->message : "unknown error"};
            return {};
        }
    }
    // The error is still null here, as GIO requires, because the branch above returns whenever its
    // launch was tried.
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return Error{error ? error->message : "unknown error"};
    return {};
}

}  // namespace platform::shell
