#pragma once
// The file service of the application's own origin: one request URL in, one response out.
// Pure: the window's scheme handler only copies the response into the web view.

#include "platform/shell/asset_table.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::shell {

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
    std::string body;

    const std::string* header(std::string_view name) const;
};

struct AssetServerConfig {
    std::string origin;  // the window's origin, e.g. "tarnwell://localhost"
    std::string policy;  // content-security policy sent with every HTML file
};

// The path key a request URL asks for (query, fragment, trailing "/", percent escapes,
// "." and empty components handled), e.g. "tarnwell://localhost/a/./b%2Ejs?x" -> "/a/b.js".
struct RequestPath {
    std::string path;  // without the leading "/", "index.html" for the root
    std::string key;   // "/" + normalised components
};
RequestPath request_path(std::string_view url, std::string_view origin);

AssetResponse serve_asset(const AssetTable& table, const AssetServerConfig& config, std::string_view url);

}  // namespace platform::shell
