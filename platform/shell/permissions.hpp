#pragma once
// The window's compiled-in grant: which service commands ("plugin:" + service + "|" + command)
// the window may call, from which origin, and the URL opener's scopes. The application's own
// commands are not looked up here.

#include "platform/result/result.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

enum class CallOrigin { Local, Remote };  // Local: a page of the application's own origin

struct UrlScope {
    std::span<const std::string_view> allow;  // glob patterns on the whole URL
    std::span<const std::string_view> deny;
};

struct GrantEntry {
    CallOrigin context = CallOrigin::Local;
    std::string_view window_pattern;   // glob on the window label; empty matches nothing
    std::string_view webview_pattern;  // glob on the web-view label; empty matches nothing
    int scope = 0;                     // command scope number, 0 for none
};

struct CommandGrant {
    std::string_view command;
    std::span<const GrantEntry> entries;
};

struct CallSite {
    std::string_view window_label;
    std::string_view webview_label;
    CallOrigin origin = CallOrigin::Local;
};

// The allowed map, sorted by command; 100 commands.
std::span<const CommandGrant> allowed_commands();

bool is_service_command(std::string_view command);  // "plugin:" prefix

// Refusals that name the page's command, cut to a bounded length.
std::string command_not_allowed(std::string_view command);  // "Command {} not allowed by ACL"
std::string command_not_found(std::string_view command);    // "Command {} not found"
// "plugin:opener|open_url" -> "opener"; empty when the name has no service form.
std::string_view service_of(std::string_view command);

// The grant entries that let this call through, or "Command {} not allowed by ACL".
Result<std::vector<GrantEntry>> check_permission(std::string_view command, const CallSite& site);

// open_url's scope check over the matched entries and the opener's service-wide scope,
// failing with "Not allowed to open url " + url.
Result<void> check_open_url(std::string_view url, std::span<const GrantEntry> matched);

}  // namespace platform::shell
