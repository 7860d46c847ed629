#pragma once
// The executable as a child process: fixed arguments and an environment of the test's
// choosing (posix_spawn, no shell; the test's own environment is never changed), commands on
// its standard input, its log and answers read from its standard output.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace e2e {

class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment);
    ~ChildProcess();  // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void write_line(const std::string& line);
    void close_input();
    // Reads output until a line contains `text`; that line, or nothing after `limit`.
    std::optional<std::string> wait_for_line(const std::string& text,
                                             std::chrono::milliseconds limit = std::chrono::seconds(20));
    void kill_hard();  // SIGKILL, then reaps the child
    // The exit status, or nothing when the child did not end within `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20));

    const std::vector<std::string>& lines() const { return lines_; }  // every output line read so far

private:
    bool read_some(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
    std::size_t searched_ = 0;
    bool reaped_ = false;
};

}  // namespace e2e
