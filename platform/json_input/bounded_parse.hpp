#pragma once
// JSON read from a peer or the page. nlohmann's parser keeps its own stack, but copying,
// printing and comparing a value recurse once per level, so a reply nested 65,000 deep
// would overflow the stack long after it was read; such input is refused at the parse.

#include "platform/result/result.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace platform::json_input {

// Deepest nesting of objects and arrays accepted (the outermost one counts as 1).
inline constexpr int kMaxDepth = 64;

// One JSON value with nothing but white space after it; otherwise the error "not JSON" or
// "nested deeper than 64 levels".
Result<nlohmann::json> parse_bounded(std::string_view text);

// nlohmann's reader takes a NUL byte for the end of its input and would leave what follows
// unread; JSON text never holds one, so a text that does is refused before it is read.
inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace platform::json_input
