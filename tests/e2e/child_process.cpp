/*
 * Starts a program with posix_spawn, with its standard streams on two pipes, and follows its
 * output line by line until it ends or is killed. Both wait_for_line and wait take output in
 * through read_some, which splits it into lines_. Once waitpid has collected the child, reaped_
 * keeps kill_hard from signalling a pid the system may have given to another process.
 */
#include "tests/e2e/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment) {
    int input[2];
    int output[2];
    // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies below do not
    // carry the flag. Otherwise the child would hold a write end of its own input and see no end
    // of file after close_input.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);

    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into argv_text, so they are taken only once it is complete: growing the
    // vector could move its strings.
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);

    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent gives up the child's ends whether or not the spawn worked; while it held the
    // output's write end, reading would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    in_ = input[1];
    out_ = output[0];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("posix_spawn failed for " + program.string());
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) kill_hard();
    close_input();
    if (out_ >= 0) ::close(out_);
}

void ChildProcess::write_line(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t written = 0;
    // A pipe may accept only part of the text, so the rest is sent from where the last write
    // ended.
    while (written < text.size()) {
        const ssize_t n = ::write(in_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("writing to the child failed");
        written += static_cast<std::size_t>(n);
    }
}

void ChildProcess::close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

// False covers a passed deadline, a failed poll and the end of the output alike. True means only
// that bytes arrived, perhaps without completing a line.
bool ChildProcess::read_some(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[8192];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    // Text after the last newline waits in pending_ for the next read: "ab\ncd" adds the line "ab"
    // and keeps "cd".
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        lines_.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
    return true;
}

std::optional<std::string> ChildProcess::wait_for_line(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // searched_ lasts from call to call, so a line is passed over once looked at: after a
        // match on the second line, a text that stood only in the first is no longer found.
        for (; searched_ < lines_.size(); ++searched_) {
            if (lines_[searched_].find(text) != std::string::npos) return lines_[searched_++];
        }
        if (!read_some(deadline)) return std::nullopt;
    }
}

void ChildProcess::kill_hard() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            // An exit code of 3 gives 3; a child ended by SIGKILL, signal 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Keep the pipe drained so the child never blocks on a full one.
        read_some(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    }
    kill_hard();
    return std::nullopt;
}

}  // namespace e2e
