/*
 * Answers a test's questions about the events a Capture has gathered. The logger calls add from
 * whichever thread logs, and the mutex guards the records against those calls. Readers get copies,
 * so a result stays as it was while logging goes on or clear runs.
 */
#include "platform/log/capture.hpp"

#include <algorithm>

namespace platform::log {

// Scans in the order the fields were logged, so a repeated name yields its first value.
std::optional<std::string> Record::field(std::string_view name) const {
    for (const auto& [key, value] : fields)
        if (key == name) return value;
    return std::nullopt;
}

std::vector<Record> Capture::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<Record> Capture::with_message(std::string_view message) const {
    std::lock_guard lock(mutex_);
    std::vector<Record> out;
    std::copy_if(records_.begin(), records_.end(), std::back_inserter(out),
                 [&](const Record& r) { return r.message == message; });
    return out;
}

bool Capture::contains(Level level, std::string_view message) const {
    std::lock_guard lock(mutex_);
    return std::any_of(records_.begin(), records_.end(),
                       [&](const Record& r) { return r.level == level && r.message == message; });
}

void Capture::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

void Capture::add(Record record) {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
}

}  // namespace platform::log
