/*
 * Looks up one named argument in a command's JSON object and converts it to a C++ type, or returns
 * an error naming the key, the command and the reason. A shared lookup settles the missing case
 * first. The typed readers then check the stored JSON type before they call get, because get
 * throws on most mismatches and would cut a float down to an integer. The integer readers also
 * check the range before they narrow.
 */
#include "app/dispatcher/args.hpp"

#include <fmt/format.h>

namespace tarnwell::args {
namespace {

platform::Error invalid(std::string_view key, std::string_view command, std::string_view reason) {
    return platform::make_error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

// How the JSON reader names what it found: "string \"200\"", "floating point `2.5`", ...
std::string found(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        // dump keeps the JSON quotes and escapes, so a number sent as text can be told from a real
        // one.
        case Json::value_t::string: return fmt::format("string {}", value.dump());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        // The JSON parser stores non-negative integers as unsigned. Read as signed, a value above
        // 9,223,372,036,854,775,807 would show as negative.
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        // dump keeps the fraction of a whole float, so 2.0 is shown as 2.0 and not as an integer.
        case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

std::string wrong_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found(value), expected);
}

// For a number of the right JSON type that does not fit: 4294967296 read as u32 gives "invalid
// value: integer `4294967296`, expected u32".
std::string out_of_range(const Json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found(value), expected);
}

// The member, or the "missing required key" rejection.
platform::Result<const Json*> member(const Json& args, std::string_view key, std::string_view command) {
    // Arguments that are not an object, such as null or an array, count as lacking the key. A
    // member holding null is found, and the typed readers then refuse it by its type. The returned
    // pointer leads into args, so it is valid only while args lives unchanged.
    if (args.is_object()) {
        if (auto it = args.find(key); it != args.end()) return &*it;
    }
    return invalid(key, command, fmt::format("command {} missing required key {}", command, key));
}

}  // namespace

platform::Result<std::string> text(const Json& args, std::string_view key, std::string_view command) {
    auto m = member(args, key, command);
    if (!m) return m.error();
    if (!(*m)->is_string()) return invalid(key, command, wrong_type(**m, "a string"));
    return (*m)->get<std::string>();
}

platform::Result<std::optional<std::string>> optional_text(const Json& args, std::string_view key,
                                                           std::string_view command) {
    if (!args.is_object()) return std::optional<std::string>{};
    auto it = args.find(key);
    // Only absence and null become none. A member of another type goes on to text and is refused
    // there, so 5 is an error and not a silent none.
    if (it == args.end() || it->is_null()) return std::optional<std::string>{};
    auto value = text(args, key, command);
    if (!value) return value.error();
    return std::optional<std::string>(std::move(*value));
}

platform::Result<double> number(const Json& args, std::string_view key, std::string_view command) {
    auto m = member(args, key, command);
    if (!m) return m.error();
    // Integers pass as well, so 3 gives 3.0; beyond 2^53 the conversion to double may round.
    if (!(*m)->is_number()) return invalid(key, command, wrong_type(**m, "f64"));
    return (*m)->get<double>();
}

platform::Result<std::int64_t> integer64(const Json& args, std::string_view key, std::string_view command) {
    auto m = member(args, key, command);
    if (!m) return m.error();
    const Json& v = **m;
    // is_number_integer is true for signed and unsigned storage alike, so the second test is what
    // leaves only signed values here, and those fit without a range check.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // Compared while still unsigned: 9,223,372,036,854,775,808 is one too many and would turn
        // negative if it were cast first.
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
        return invalid(key, command, out_of_range(v, "i64"));
    }
    return invalid(key, command, wrong_type(v, "i64"));
}

platform::Result<std::uint32_t> integer32(const Json& args, std::string_view key, std::string_view command) {
    auto m = member(args, key, command);
    if (!m) return m.error();
    const Json& v = **m;
    // A float is refused by its type even when it is whole, so 5.0 does not pass for 5.
    if (!v.is_number_integer()) return invalid(key, command, wrong_type(v, "u32"));
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= UINT32_MAX) return static_cast<std::uint32_t>(u);
        return invalid(key, command, out_of_range(v, "u32"));
    }
    const auto i = v.get<std::int64_t>();
    // Signed storage can hold negatives. Without the lower bound, -1 would be cast to
    // 4,294,967,295.
    if (i >= 0 && i <= static_cast<std::int64_t>(UINT32_MAX)) return static_cast<std::uint32_t>(i);
    return invalid(key, command, out_of_range(v, "u32"));
}

platform::Result<bool> boolean(const Json& args, std::string_view key, std::string_view command) {
    auto m = member(args, key, command);
    if (!m) return m.error();
    if (!(*m)->is_boolean()) return invalid(key, command, wrong_type(**m, "a boolean"));
    return (*m)->get<bool>();
}

platform::Result<Json> any(const Json& args, std::string_view key, std::string_view command) {
    auto m = member(args, key, command);
    if (!m) return m.error();
    return **m;
}

}  // namespace tarnwell::args
