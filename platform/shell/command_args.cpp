/*
 * Looks up named command arguments in a JSON object and converts them, reporting every failure as
 * an Error worded by invalid_args(). string_arg() and u32_arg() both go through required_arg()
 * first and pass its error on unchanged.
 */
#include "platform/shell/command_args.hpp"

namespace platform::shell {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// The returned pointer refers into `args`, so it must not outlive that object. An explicit null
// counts as missing.
Result<const nlohmann::json*> required_arg(const nlohmann::json& args, std::string_view key, std::string_view command) {
    const auto it = args.find(std::string(key));
    if (it == args.end() || it->is_null())
        return Error{invalid_args(key, command,
                                  "command " + std::string(command) + " missing required key " + std::string(key))};
    return &*it;
}

Result<std::string> string_arg(const nlohmann::json& args, std::string_view key, std::string_view command) {
    auto value = required_arg(args, key, command);
    if (!value) return value.error();
    if (!(*value)->is_string())
        return Error{invalid_args(key, command, std::string("invalid type: ") + (*value)->type_name() + ", expected a string")};
    return (*value)->get<std::string>();
}

Result<std::uint32_t> u32_arg(const nlohmann::json& args, std::string_view key, std::string_view command) {
    auto value = required_arg(args, key, command);
    if (!value) return value.error();
    const auto& json = **value;
    // Unsigned is tested first because is_number_integer() also holds for unsigned values, and a
    // large one would not fit int64. 4294967295 passes; 4294967296, -1 and 1.0 do not.
    const bool in_range = json.is_number_unsigned()  ? json.get<std::uint64_t>() <= 0xFFFFFFFFull
                          : json.is_number_integer() ? json.get<std::int64_t>() >= 0 && json.get<std::int64_t>() <= 0xFFFFFFFFll
                                                     : false;
    if (!in_range)
        return Error{invalid_args(key, command, std::string("invalid value: ") + json.dump() + ", expected u32")};
    return static_cast<std::uint32_t>(json.get<std::int64_t>());
}

}  // namespace platform::shell
