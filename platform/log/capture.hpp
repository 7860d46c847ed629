#pragma once
// Test sink: while a Capture lives, every event (DEBUG and TRACE included) is recorded
// with its fields as text, besides going to standard output if installed.

#include "platform/log/log.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::log {

struct Record {
    Level level = Level::Info;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;

    std::optional<std::string> field(std::string_view name) const;
};

class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // Records whose message equals `message` exactly.
    std::vector<Record> with_message(std::string_view message) const;
    bool contains(Level level, std::string_view message) const;
    void clear();

    void add(Record record);  // called by the facade

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace platform::log
