#pragma once
// Reading one command argument out of the page's JSON object, with the page's error texts:
// "invalid args `{key}` for command `{command}`: {reason}".

#include "platform/result/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnwell::args {

using Json = nlohmann::json;

platform::Result<std::string> text(const Json& args, std::string_view key, std::string_view command);
// A text that may be left out: a missing member or null is none.
platform::Result<std::optional<std::string>> optional_text(const Json& args, std::string_view key,
                                                           std::string_view command);
// Any JSON number, read as a 64-bit float; non-finite values cannot occur in JSON.
platform::Result<double> number(const Json& args, std::string_view key, std::string_view command);
// A JSON integer in the signed 64-bit range.
platform::Result<std::int64_t> integer64(const Json& args, std::string_view key, std::string_view command);
// A JSON integer from 0 to 4,294,967,295.
platform::Result<std::uint32_t> integer32(const Json& args, std::string_view key, std::string_view command);
platform::Result<bool> boolean(const Json& args, std::string_view key, std::string_view command);
// Any JSON value, null included; only a missing member is refused.
platform::Result<Json> any(const Json& args, std::string_view key, std::string_view command);

}  // namespace tarnwell::args
