/*
 * Starts a program with its standard streams on pipes and turns its output into lines that tests
 * can wait for. Output flows through read_some, which moves bytes from the pipe into pending_ and
 * finished lines into lines_; the line-reading calls then hand these out in order through next_.
 * Waiting for the exit uses the same path, so lines that arrive meanwhile remain readable
 * afterwards. Once status_ is set the child has been reaped, and no further signal is sent to its
 * pid.
 */
#include "tests/support/child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, const ChildOptions& options) {
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int error[2] = {-1, -1};
    // A constructor that throws never reaches the destructor, so the failure paths must close the
    // pipes themselves. Ends not yet opened are -1 and skipped.
    const auto close_all = [&] {
        for (int fd : {input[0], input[1], output[0], output[1], error[0], error[1]}) {
            if (fd >= 0) ::close(fd);
        }
    };
    // Close-on-exec keeps the original pipe ends out of the child. The dup2 copies on descriptors
    // 0 to 2 do not inherit the flag, so only those remain open after the exec.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
        (!options.merge_error_output && ::pipe2(error, O_CLOEXEC) != 0)) {
        close_all();
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, options.merge_error_output ? output[1] : error[1], STDERR_FILENO);
    // The directory changes before the exec, so a relative program path is resolved from the new
    // directory.
    if (options.directory) posix_spawn_file_actions_addchdir_np(&actions, options.directory->c_str());

    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers refer into argv_text, which must be complete first: growing it later could
    // move the strings. The environment below follows the same order.
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);

    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno.
    if (spawned != 0) {
        pid_ = -1;
        close_all();
        throw std::runtime_error("posix_spawn failed for " + program.string() + ": " + std::strerror(spawned));
    }
    ::close(input[0]);
    ::close(output[1]);
    // The parent must drop its copies of the child's ends, or its reads would never see the end of
    // the output.
    if (error[1] >= 0) ::close(error[1]);
    in_ = input[1];
    out_ = output[0];
    err_ = error[0];
}

ChildProcess::~ChildProcess() {
    kill_hard();
    close_input();
    for (int fd : {out_, err_}) {
        if (fd >= 0) ::close(fd);
    }
}

void ChildProcess::write_line(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t written = 0;
    // A pipe may accept only part of the text, so the loop continues from the first unwritten
    // byte.
    while (written < text.size()) {
        const ssize_t n = ::write(in_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("writing to the child failed");
        written += static_cast<std::size_t>(n);
    }
}

void ChildProcess::close_input() {
    if (in_ >= 0) ::close(in_);
    // Resetting to -1 makes a repeated call harmless; otherwise the destructor could close a
    // descriptor number already reused.
    in_ = -1;
}

// Does at most one read. False covers a timeout, the end of output and an error alike, and less
// than a full millisecond left counts as expired. Text after the last newline waits in pending_:
// "ab\ncd" yields the line "ab" and keeps "cd".
bool ChildProcess::read_some(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[8192];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        lines_.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
    return true;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A successful read may hold only part of a line, hence the loop. Lines already buffered are
    // returned even with a limit of zero.
    while (next_ == lines_.size()) {
        if (!read_some(deadline)) return std::nullopt;
    }
    return lines_[next_++];
}

std::optional<std::string> ChildProcess::read_line_starting(const std::string& prefix,
                                                            std::chrono::milliseconds limit) {
    // One deadline covers all skipped lines, so steady unrelated output cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = read_line(std::max(left, std::chrono::milliseconds(0)));
        if (!line) return std::nullopt;
        if (line->starts_with(prefix)) return line->substr(prefix.size());
    }
}

std::optional<std::string> ChildProcess::wait_for_line(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = read_line(std::max(left, std::chrono::milliseconds(0)));
        if (!line) return std::nullopt;
        if (line->find(text) != std::string::npos) return line;
    }
}

void ChildProcess::reap(int status) {
    // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_ && pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reap(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_hard();
            return std::nullopt;
        }
        // Keep the output pipe drained so the child never blocks on a full one.
        if (!read_some(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return status_;
}

void ChildProcess::kill_hard() {
    // Once reaped, the pid may belong to another process, so a known status ends the call here.
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) {
        reap(status);
    } else {
        pid_ = -1;  // already gone; never signal a pid that may be reused
    }
}

// Reading consumes the pipe, so a second call does not return the same text again.
std::string ChildProcess::error_output() {
    std::string text;
    if (err_ < 0) return text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(err_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace test_support
