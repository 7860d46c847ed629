#pragma once
// Builds the debug text form of a record: `Name { a: 1, b: 2.0 }`, or `Name` with no fields.

#include "platform/text/float_text.hpp"

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::text {

class DebugRecord {
public:
    explicit DebugRecord(std::string_view name) : out_(name) {}

    DebugRecord& field(std::string_view name, double value) {
        open(name);
        append_debug_float(out_, value);
        return *this;
    }
    template <std::integral Int>
        requires(!std::same_as<Int, bool>)
    DebugRecord& field(std::string_view name, Int value) {
        open(name);
        out_ += std::to_string(value);
        return *this;
    }
    DebugRecord& field(std::string_view name, bool value) {
        open(name);
        out_ += value ? "true" : "false";
        return *this;
    }
    // An already formatted value: an enum's variant name or a nested record.
    DebugRecord& raw(std::string_view name, std::string_view text) {
        open(name);
        out_ += text;
        return *this;
    }

    std::string finish() {
        if (has_fields_) out_ += " }";
        return std::move(out_);
    }

private:
    void open(std::string_view name) {
        out_ += has_fields_ ? ", " : " { ";
        has_fields_ = true;
        out_ += name;
        out_ += ": ";
    }

    std::string out_;
    bool has_fields_ = false;
};

}  // namespace platform::text
