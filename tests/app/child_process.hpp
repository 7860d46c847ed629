#pragma once
// Runs an executable as a child process with an environment of the test's choosing (the
// test's own environment is never changed), talking to it over pipes.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace app_tests {

class ChildProcess {
public:
    ChildProcess(const std::string& program, std::vector<std::string> arguments,
                 const std::map<std::string, std::string>& environment, const std::filesystem::path& directory);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void write_line(const std::string& line);
    void close_input();
    // The next whole line of standard output, or nothing when none came within `limit`.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The next output line starting with `prefix` (earlier lines are kept in `seen`).
    std::optional<std::string> read_line_starting(const std::string& prefix,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits for the exit; the status, or nothing on a time-out (the child is then killed).
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Everything written to standard error (after the exit).
    std::string error_output();

    std::vector<std::string> seen;

private:
    bool fill(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

}  // namespace app_tests
