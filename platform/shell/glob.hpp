#pragma once
// Glob patterns on whole strings, as the permission scopes write them: "*" matches any run
// of characters including "/", "?" exactly one character, "\" makes the next one literal.

#include <string_view>

namespace platform::shell {

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace platform::shell
