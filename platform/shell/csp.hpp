#pragma once
// Content-security policy: directives in a fixed order, each a name and its sources.

#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

using CspPolicy = std::vector<CspDirective>;

// "name src src; name src" — no semicolon after the last directive.
std::string render_policy(const CspPolicy& policy);

}  // namespace platform::shell
