#pragma once
// Reading the arguments of a service command; errors in the dispatcher's wording.

#include "platform/result/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::shell {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

Result<const nlohmann::json*> required_arg(const nlohmann::json& args, std::string_view key, std::string_view command);
Result<std::string> string_arg(const nlohmann::json& args, std::string_view key, std::string_view command);
Result<std::uint32_t> u32_arg(const nlohmann::json& args, std::string_view key, std::string_view command);

}  // namespace platform::shell
