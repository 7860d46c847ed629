/*
 * Decides whether a service command may run, using tables compiled into the program.
 * check_permission finds the command's grant and returns the entries whose origin and label
 * pattern fit the call site. check_open_url then judges a single URL by the scope numbers in those
 * entries together with a scope for the whole opener service. Refusals come back as errors whose
 * text names the command or the URL. The tables never change at run time.
 */
#include "platform/shell/permissions.hpp"

#include "platform/shell/glob.hpp"
#include "platform/text/clip.hpp"

#include <algorithm>
#include <array>

namespace platform::shell {
namespace {

// Matches a local call by its window label alone: the web-view pattern is empty, and scope 0 adds
// no URL scope.
constexpr GrantEntry main_window{CallOrigin::Local, "main", "", 0};
constexpr std::array default_entries{main_window};
// Both entries match the same calls and differ only in the scope number. A call from "main"
// therefore returns two entries, and the second leads check_open_url to scope_1.
constexpr std::array open_url_entries{main_window, GrantEntry{CallOrigin::Local, "main", "", 1}};

// The grant holds only a span, which stays valid because default_entries has static storage.
constexpr CommandGrant granted(std::string_view command) { return {command, default_entries}; }

// Sorted by command name; the count per service is part of what the application grants.
constexpr std::array grants{
    granted("plugin:app|bundle_type"),
    granted("plugin:app|identifier"),
    granted("plugin:app|name"),
    granted("plugin:app|register_listener"),
    granted("plugin:app|remove_listener"),
    granted("plugin:app|shell_version"),
    granted("plugin:app|version"),
    granted("plugin:event|emit"),
    granted("plugin:event|emit_to"),
    granted("plugin:event|listen"),
    granted("plugin:event|unlisten"),
    granted("plugin:image|from_bytes"),
    granted("plugin:image|from_path"),
    granted("plugin:image|new"),
    granted("plugin:image|rgba"),
    granted("plugin:image|size"),
    granted("plugin:menu|append"),
    granted("plugin:menu|create_default"),
    granted("plugin:menu|get"),
    granted("plugin:menu|insert"),
    granted("plugin:menu|is_checked"),
    granted("plugin:menu|is_enabled"),
    granted("plugin:menu|items"),
    granted("plugin:menu|new"),
    granted("plugin:menu|popup"),
    granted("plugin:menu|prepend"),
    granted("plugin:menu|remove"),
    granted("plugin:menu|remove_at"),
    granted("plugin:menu|set_accelerator"),
    granted("plugin:menu|set_as_app_menu"),
    granted("plugin:menu|set_as_help_menu_for_nsapp"),
    granted("plugin:menu|set_as_window_menu"),
    granted("plugin:menu|set_as_windows_menu_for_nsapp"),
    granted("plugin:menu|set_checked"),
    granted("plugin:menu|set_enabled"),
    granted("plugin:menu|set_icon"),
    granted("plugin:menu|set_text"),
    granted("plugin:menu|text"),
    CommandGrant{"plugin:opener|open_url", open_url_entries},
    granted("plugin:opener|reveal_item_in_dir"),
    granted("plugin:path|basename"),
    granted("plugin:path|dirname"),
    granted("plugin:path|extname"),
    granted("plugin:path|is_absolute"),
    granted("plugin:path|join"),
    granted("plugin:path|normalize"),
    granted("plugin:path|resolve"),
    granted("plugin:path|resolve_directory"),
    granted("plugin:process|restart"),
    granted("plugin:resources|close"),
    granted("plugin:tray|get_by_id"),
    granted("plugin:tray|new"),
    granted("plugin:tray|remove_by_id"),
    granted("plugin:tray|set_icon"),
    granted("plugin:tray|set_icon_as_template"),
    granted("plugin:tray|set_menu"),
    granted("plugin:tray|set_show_menu_on_left_click"),
    granted("plugin:tray|set_temp_dir_path"),
    granted("plugin:tray|set_title"),
    granted("plugin:tray|set_tooltip"),
    granted("plugin:tray|set_visible"),
    granted("plugin:updater|check"),
    granted("plugin:updater|download"),
    granted("plugin:updater|download_and_install"),
    granted("plugin:updater|install"),
    granted("plugin:webview|get_all_webviews"),
    granted("plugin:webview|internal_toggle_devtools"),
    granted("plugin:webview|webview_position"),
    granted("plugin:webview|webview_size"),
    granted("plugin:window|available_monitors"),
    granted("plugin:window|close"),
    granted("plugin:window|current_monitor"),
    granted("plugin:window|cursor_position"),
    granted("plugin:window|get_all_windows"),
    granted("plugin:window|inner_position"),
    granted("plugin:window|inner_size"),
    granted("plugin:window|internal_toggle_maximize"),
    granted("plugin:window|is_always_on_top"),
    granted("plugin:window|is_closable"),
    granted("plugin:window|is_decorated"),
    granted("plugin:window|is_enabled"),
    granted("plugin:window|is_focused"),
    granted("plugin:window|is_fullscreen"),
    granted("plugin:window|is_maximizable"),
    granted("plugin:window|is_maximized"),
    granted("plugin:window|is_minimizable"),
    granted("plugin:window|is_minimized"),
    granted("plugin:window|is_resizable"),
    granted("plugin:window|is_visible"),
    granted("plugin:window|maximize"),
    granted("plugin:window|minimize"),
    granted("plugin:window|monitor_from_point"),
    granted("plugin:window|outer_position"),
    granted("plugin:window|outer_size"),
    granted("plugin:window|primary_monitor"),
    granted("plugin:window|scale_factor"),
    granted("plugin:window|set_size"),
    granted("plugin:window|set_title"),
    granted("plugin:window|theme"),
    granted("plugin:window|title"),
};

// The denied map is empty; the check still consults it first.
constexpr std::array<CommandGrant, 0> denials{};

constexpr std::array<std::string_view, 2> open_url_scope_allow{"https://*", "http://*"};
// Wider than the command's own list by mailto: and tel:. check_open_url accepts a URL that any
// collected scope allows, so these two schemes pass as well.
constexpr std::array<std::string_view, 4> opener_service_allow{"mailto:*", "tel:*", "http://*", "https://*"};

// Numbers without a scope, 0 among them, give null, which callers take as "adds nothing" rather
// than as an error. The scope is static, so the pointer stays valid after the return.
const UrlScope* command_scope(int number) {
    static constexpr UrlScope scope_1{open_url_scope_allow, {}};
    return number == 1 ? &scope_1 : nullptr;
}

const UrlScope* service_scope(std::string_view service) {
    static constexpr UrlScope opener{opener_service_allow, {}};
    return service == "opener" ? &opener : nullptr;
}

bool pattern_matches(std::string_view pattern, std::string_view label) {
    // The empty pattern is ruled out first, so the result does not depend on how glob_match treats
    // it.
    return !pattern.empty() && glob_match(pattern, label);
}

// The origin must be equal, but one fitting label is enough. An entry that fills in both patterns
// thus matches more calls, not fewer.
bool entry_matches(const GrantEntry& entry, const CallSite& site) {
    return entry.context == site.origin && (pattern_matches(entry.window_pattern, site.window_label) ||
                                            pattern_matches(entry.webview_pattern, site.webview_label));
}

// Binary search, so the table must be sorted by command in byte order; a grant put in the wrong
// place can be missed, and its command is then refused. For an absent name lower_bound stops at
// the next greater one or at the end, hence the equality test.
const CommandGrant* find(std::span<const CommandGrant> table, std::string_view command) {
    const auto it = std::lower_bound(table.begin(), table.end(), command,
                                     [](const CommandGrant& g, std::string_view c) { return g.command < c; });
    return it != table.end() && it->command == command ? &*it : nullptr;
}

}  // namespace

std::span<const CommandGrant> allowed_commands() { return grants; }

std::string command_not_allowed(std::string_view command) {
    return "Command " + text::clipped(command) + " not allowed by ACL";
}

std::string command_not_found(std::string_view command) { return "Command " + text::clipped(command) + " not found"; }

bool is_service_command(std::string_view command) { return command.starts_with("plugin:"); }

std::string_view service_of(std::string_view command) {
    if (!is_service_command(command)) return {};
    // Seven is the length of "plugin:". "plugin:app|name" becomes "app|name" and yields "app";
    // without a bar the result is empty. The returned view points into the caller's string.
    command.remove_prefix(7);
    const auto bar = command.find('|');
    return bar == std::string_view::npos ? std::string_view{} : command.substr(0, bar);
}

Result<std::vector<GrantEntry>> check_permission(std::string_view command, const CallSite& site) {
    // Denials are consulted before grants, so a matching denial wins over any grant for the same
    // command.
    if (const auto* denied = find(denials, command)) {
        for (const auto& entry : denied->entries)
            if (entry_matches(entry, site)) return Error{command_not_allowed(command)};
    }
    std::vector<GrantEntry> matched;
    if (const auto* grant = find(grants, command)) {
        for (const auto& entry : grant->entries)
            if (entry_matches(entry, site)) matched.push_back(entry);
    }
    // A command missing from the table and a listed one called from the wrong window or origin end
    // in the same refusal.
    if (matched.empty()) return Error{command_not_allowed(command)};
    return matched;
}

Result<void> check_open_url(std::string_view url, std::span<const GrantEntry> matched) {
    std::vector<const UrlScope*> scopes;
    // Entries with scope 0 add nothing. For open_url called from "main" the entries carry 0 and 1,
    // so only scope_1 is collected here.
    for (const auto& entry : matched)
        if (const auto* scope = command_scope(entry.scope)) scopes.push_back(scope);
    // The service scope joins in whatever entries were matched. This function judges the URL only;
    // whether the command may be called at all is settled by check_permission.
    if (const auto* scope = service_scope("opener")) scopes.push_back(scope);

    bool allowed = false;
    for (const auto* scope : scopes) {
        for (const auto pattern : scope->deny)
            if (glob_match(pattern, url)) return Error{"Not allowed to open url " + std::string(url)};
        for (const auto pattern : scope->allow) allowed = allowed || glob_match(pattern, url);
    }
    if (!allowed) return Error{"Not allowed to open url " + std::string(url)};
    return {};
}

}  // namespace platform::shell
