#pragma once
// When the store tries again to open its file after a storage failure: the wait doubles with
// every failure in a row, from half a second up to half a minute, and starts over once a
// write succeeds.

#include <chrono>
#include <string>

namespace tarnwell::db {

class ReopenSchedule {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::milliseconds first_wait{500};
    static constexpr std::chrono::milliseconds longest_wait{30'000};

    // A write, a commit or an attempt to reopen failed with `error`; returns the wait before
    // the next attempt.
    std::chrono::milliseconds failed(TimePoint now, std::string error);
    // A write reached the file: the series starts over.
    void succeeded() { failures_ = 0; }

    bool due(TimePoint now) const { return now >= next_attempt_; }
    TimePoint next_attempt() const { return next_attempt_; }
    const std::string& last_error() const { return last_error_; }

private:
    int failures_ = 0;
    TimePoint next_attempt_{};
    std::string last_error_;
};

}  // namespace tarnwell::db
