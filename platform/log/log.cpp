/*
 * Turns a log call into a line on standard output, a Record for each live Capture, or both. write
 * decides from atomics which outputs want the event, builds the text and the record, then takes
 * the shared mutex to deliver them. Standard output gets INFO and above once install_stdout has
 * run, while a Capture gets each level from its construction to its destruction. Field values pass
 * through to_text for both, but clipping and escaping apply only to the printed line.
 */
#include "platform/log/log.hpp"

#include "platform/log/capture.hpp"
#include "platform/text/clip.hpp"
#include "platform/text/float_text.hpp"
#include "platform/text/line_escape.hpp"
#include "platform/text/utf8.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace platform::log {
namespace {

// The process-wide logger: its sinks are installed once at start-up (and by tests).
struct Sinks {
    std::atomic<bool> stdout_installed{false};
    std::atomic<bool> colour{false};
    // Changed together with capture_list under the mutex, so that enabled and write can tell
    // without locking whether a Capture lives.
    std::atomic<int> captures{0};
    std::mutex mutex;  // guards capture_list and serialises stdout lines
    std::vector<Capture*> capture_list;
};

// A function-local static is built on first use, so logging works even from the constructor of
// another static object.
Sinks& sinks() {
    static Sinks instance;
    return instance;
}

// Indexed by the numeric value of Level, as is the colour table: both must keep the enum's order
// and cover its values.
constexpr std::array<std::string_view, 5> kLevelNames{"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
constexpr std::array<std::string_view, 5> kLevelColours{"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

void append_timestamp(std::string& line) {
    const auto now = std::chrono::system_clock::now();
    // One microsecond count feeds both parts of the stamp, so they cannot disagree: 1,500,000
    // gives second 1 and the fraction .500000.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    fmt::format_to(std::back_inserter(line), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                   utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                   utc.tm_sec, micros % 1'000'000);
}

// A field value as written in the line (the caller cuts it), with every character that a terminal
// or a log reader would act on (line breaks, escape sequences, NUL) escaped, so no value can
// start a line of its own. Bytes that are not UTF-8 are written as \xNN. The value's own
// backslash is doubled, so text that looks like one of these escapes cannot pass for it.
void append_field_value(std::string& line, std::string_view value) {
    for (std::size_t i = 0; i < value.size();) {
        char32_t cp = 0;
        const std::size_t length = text::decode_utf8(value, i, cp);
        // Only the one undecodable byte is consumed, and decoding resumes at the next: 0xff
        // followed by "a" becomes \xffa.
        if (length == 0) {
            fmt::format_to(std::back_inserter(line), "\\x{:02x}", static_cast<unsigned char>(value[i]));
            ++i;
            continue;
        }
        if (cp == '\\') line += "\\\\";
        else if (cp == '\n') line += "\\n";
        else if (cp == '\r') line += "\\r";
        else if (cp == '\t') line += "\\t";
        else if (text::breaks_lines(cp)) text::append_unicode_escape(line, cp);
        else line.append(value, i, length);
        i += length;
    }
}

std::string format_line(Level level, std::string_view target, std::string_view message, Fields fields,
                        bool colour) {
    std::string line;
    line.reserve(128);
    if (colour) line += kDim;
    append_timestamp(line);
    if (colour) line += kReset;
    line += ' ';
    const auto index = static_cast<std::size_t>(level);
    if (colour) line += kLevelColours[index];
    // The name is padded to five characters, so INFO gets a leading space and messages line up.
    // The colour codes are written separately because they would count towards that width.
    fmt::format_to(std::back_inserter(line), "{:>5}", kLevelNames[index]);
    if (colour) line += kReset;
    line += ' ';
    if (colour) line += kDim;
    line += target;
    line += ':';
    if (colour) line += kReset;
    line += ' ';
    line += message;
    for (const Field& field : fields) {
        line += ' ';
        if (colour) line += kDim;
        line += field.name;
        line += '=';
        if (colour) line += kReset;
        // Clipping comes before escaping, so a cut cannot fall inside an escape; the written value
        // may therefore be longer than the clipped one.
        append_field_value(line, text::clipped(to_text(field.value)));
    }
    line += '\n';
    return line;
}

}  // namespace

// Applies the same escaping as a field value in a log line, but without clipping.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_field_value(out, text);
    return out;
}

// Prints whether or not install_stdout has run. The newline joins the text in one buffer and the
// write holds the logger's mutex, so the line cannot mix with log lines from other threads.
void write_stdout_line(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole += '\n';
    std::lock_guard lock(sinks().mutex);
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

std::string_view level_name(Level level) { return kLevelNames[static_cast<std::size_t>(level)]; }

// The inner braces take the precision from decimals: fixed(1.5, 3) gives "1.500".
std::string fixed(double value, int decimals) { return fmt::format("{:.{}f}", value, decimals); }

std::string to_text(const Value& value) {
    struct Visitor {
        std::string operator()(bool v) const { return v ? "true" : "false"; }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(std::uint64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return text::debug_float(v); }
        std::string operator()(std::string_view v) const { return std::string(v); }
        std::string operator()(const std::string& v) const { return v; }
    };
    return std::visit(Visitor{}, value);
}

// A live Capture enables every level. Without one, DEBUG is off even when standard output is
// installed.
bool enabled(Level level) {
    if (sinks().captures.load(std::memory_order_relaxed) > 0) return true;
    return level >= Level::Info && sinks().stdout_installed.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message, Fields fields) {
    Sinks& s = sinks();
    const bool to_stdout = level >= Level::Info && s.stdout_installed.load(std::memory_order_relaxed);
    const bool to_capture = s.captures.load(std::memory_order_relaxed) > 0;
    if (!to_stdout && !to_capture) return;

    std::string line;
    // Formatting happens before the lock is taken, so other threads wait only for the output
    // itself.
    if (to_stdout) line = format_line(level, target, message, fields, s.colour.load(std::memory_order_relaxed));

    Record record;
    if (to_capture) {
        record.level = level;
        record.target = target;
        record.message = message;
        for (const Field& field : fields) record.fields.emplace_back(std::string(field.name), to_text(field.value));
    }

    std::lock_guard lock(s.mutex);
    if (to_stdout) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    // add locks the Capture's own mutex while this one is held. Code holding a Capture's mutex
    // must therefore never log or take the logger's mutex, or two threads could deadlock.
    for (Capture* capture : s.capture_list) capture->add(record);
}

void install_stdout(bool colour) {
    sinks().colour.store(colour);
    sinks().stdout_installed.store(true);
}

// NO_COLOR set to an empty string counts as unset: NO_COLOR=1 gives false, an absent or empty
// variable true.
bool colour_from_environment() {
    const char* no_colour = std::getenv("NO_COLOR");
    return no_colour == nullptr || no_colour[0] == '\0';
}

void flush() {
    std::lock_guard lock(sinks().mutex);
    std::fflush(stdout);
}

// Capture registers itself with the sinks; it lives in this file to reach them.
Capture::Capture() {
    std::lock_guard lock(sinks().mutex);
    sinks().capture_list.push_back(this);
    sinks().captures.fetch_add(1);
}

Capture::~Capture() {
    // write holds this mutex while it walks the list, so the destructor waits for a delivery under
    // way, and later ones no longer find this pointer.
    std::lock_guard lock(sinks().mutex);
    auto& list = sinks().capture_list;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    sinks().captures.fetch_sub(1);
}

}  // namespace platform::log
