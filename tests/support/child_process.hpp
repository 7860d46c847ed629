#pragma once
// An executable as a child process: fixed arguments and an environment of the test's choosing
// (posix_spawn, no shell; the test's own environment is never changed), lines written to its
// standard input, its output read line by line with a time limit.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace test_support {

struct ChildOptions {
    std::optional<std::filesystem::path> directory;  // working directory; the test's own when unset
    bool merge_error_output = false;                 // standard error into standard output
};

class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const ChildOptions& options = {});
    ~ChildProcess();  // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void write_line(const std::string& line);
    void close_input();

    // The next output line, or nothing when none came within `limit` (or the output ended).
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Skips to the next line starting with `prefix`; the rest of that line.
    std::optional<std::string> read_line_starting(const std::string& prefix,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Skips to the next line containing `text`; the whole line.
    std::optional<std::string> wait_for_line(const std::string& text,
                                             std::chrono::milliseconds limit = std::chrono::seconds(20));
    const std::vector<std::string>& lines() const { return lines_; }  // every output line read so far

    // The exit status (128 + signal when killed), or nothing when the child did not end within
    // `limit`; it is then killed.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    void kill_hard();  // SIGKILL, then reaps the child
    // Everything the child wrote to standard error; blocks until it closes it (after the exit).
    // Empty when standard error was merged into the output.
    std::string error_output();

private:
    bool read_some(std::chrono::steady_clock::time_point deadline);
    void reap(int status);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
    std::size_t next_ = 0;  // first line not yet handed out by the read calls
    std::optional<int> status_;
};

}  // namespace test_support
