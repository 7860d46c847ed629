/*
 * Starts a program with its three standard streams on pipes and lets a test drive it line by line.
 * Output passes from the pipe through fill() into buffer_, from which read_line takes whole lines;
 * wait() fills the same buffer, so output that arrives while waiting can still be read afterwards.
 * status_ is set once the exit has been collected, and the destructor relies on it to decide
 * whether the child still has to be killed.
 */
#include "tests/app/child_process.hpp"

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

namespace app_tests {

ChildProcess::ChildProcess(const std::string& program, std::vector<std::string> arguments,
                           const std::map<std::string, std::string>& environment,
                           const std::filesystem::path& directory) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the child from inheriting the original pipe ends; the copies dup2 makes
    // on 0, 1 and 2 stay open. Were the child to hold the write end of its own input,
    // close_input() would never give it an end of file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_text is complete, since growing the vector could move the
    // strings. The same holds for env_text below.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent then closes the child's ends. If it kept the write ends of the output pipes,
    // reading them would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(spawned));
}

ChildProcess::~ChildProcess() {
    // Once status_ is set the process has been reaped and its id may belong to another, so it must
    // not be signalled.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
        if (fd >= 0) ::close(fd);
    }
}

void ChildProcess::write_line(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(in_, text.data(), text.size());
}

void ChildProcess::close_input() {
    ::close(in_);
    // Stops the destructor from closing a descriptor number that may have been reused.
    in_ = -1;
}

// Makes one read of at most 4096 bytes. False covers a passed deadline, a time-out, end of file
// and an error alike.
bool ChildProcess::fill(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The buffer is searched before the pipe, so a line already received is returned even with
        // a zero limit. From "ab\ncd" this returns "ab" and keeps "cd" for the next call.
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        if (!fill(deadline)) return std::nullopt;
    }
}

// The limit covers the whole search, not each line. The matching line is returned without its
// prefix and is not added to `seen`.
std::optional<std::string> ChildProcess::read_line_starting(const std::string& prefix, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!line) return std::nullopt;
        if (line->starts_with(prefix)) return line->substr(prefix.size());
        seen.push_back(*line);
    }
    return std::nullopt;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A child can be reaped only once, so later calls return the stored status.
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Death by a signal is reported the way shells do: SIGKILL, signal 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        // Keep the output pipe drained so the child never blocks on a full pipe.
        while (fill(std::chrono::steady_clock::now() + std::chrono::milliseconds(5))) {
        }
    }
    return status_;
}

// Blocks until the write end of the pipe is closed, hence the call after the exit. The text is
// consumed, so a second call returns nothing.
std::string ChildProcess::error_output() {
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(err_, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

}  // namespace app_tests
