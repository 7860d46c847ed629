#pragma once
// Small pieces for writing command results as JSON text with a fixed key order.

#include "app/db/json_text.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace tarnwell::commands {

inline void append_key(db::JsonText& out, std::string_view key, bool first = false) {
    if (!first) out.push_back(',');
    out.append_string(key);
    out.push_back(':');
}

inline void append_unsigned(db::JsonText& out, std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

}  // namespace tarnwell::commands
