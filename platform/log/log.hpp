#pragma once
// Structured log facade: one line per event on standard output,
// "time LEVEL target: message name=value ...", INFO and above only. Field values are written
// with control characters escaped, backslashes doubled and cut beyond 256 bytes, so whatever a
// value holds the event stays one line and reads one way; messages are not escaped, so text from
// a peer or the page goes in a field. Colour unless NO_COLOR is set to a non-empty value.
// Secrets never go in here.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace platform::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

std::string_view level_name(Level level);  // "TRACE" ... "ERROR"

// A field value as the caller hands it over. Floats print in the shortest
// debug form ("101.0"); use `fixed` where a Part asks for a set number of decimals.
using Value = std::variant<bool, std::int64_t, std::uint64_t, double, std::string_view, std::string>;

struct Field {
    std::string_view name;
    Value value;

    Field(std::string_view n, bool v) : name(n), value(v) {}
    Field(std::string_view n, double v) : name(n), value(v) {}
    Field(std::string_view n, std::string_view v) : name(n), value(v) {}
    Field(std::string_view n, const char* v) : name(n), value(std::string_view(v)) {}
    Field(std::string_view n, std::string v) : name(n), value(std::move(v)) {}
    template <typename Int>
        requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
    Field(std::string_view n, Int v) : name(n) {
        if constexpr (std::is_signed_v<Int>) value = static_cast<std::int64_t>(v);
        else value = static_cast<std::uint64_t>(v);
    }
};

using Fields = std::initializer_list<Field>;

// Text of `value` with exactly `decimals` digits after the point.
std::string fixed(double value, int decimals);

// The text a field value prints as in a log line.
std::string to_text(const Value& value);

// True when an event at `level` reaches some sink. DEBUG and TRACE reach only a test capture.
bool enabled(Level level);

void write(Level level, std::string_view target, std::string_view message, Fields fields = {});

// `text` escaped as a field value is, but never cut: it cannot end, split or colour the line it
// is written into.
std::string escaped(std::string_view text);

// Writes `line` and a line feed to standard output whole, between log lines and never inside
// one, whether or not the log writes there. The caller keeps `line` to one line.
void write_stdout_line(std::string_view line);

inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
    write(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
    write(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
    write(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
    if (enabled(Level::Debug)) write(Level::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message, Fields fields = {}) {
    if (enabled(Level::Trace)) write(Level::Trace, target, message, fields);
}

// Installs the standard-output sink; `colour` is false when NO_COLOR is set non-empty.
// Until it is called, events go nowhere (tests stay quiet unless they capture).
void install_stdout(bool colour);
bool colour_from_environment();  // reads NO_COLOR once, at process start
void flush();

}  // namespace platform::log
