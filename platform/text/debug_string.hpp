#pragma once
// Debug form of a text for log fields: in double quotes, with quotes, backslashes and control
// characters escaped ("\"Open Long\"").

#include <string>
#include <string_view>

namespace platform::text {

std::string debug_quoted(std::string_view text);

}  // namespace platform::text
