#include "tests/support/virtual_display.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace test_support {
namespace {

// Held while an Xvfb picks its display: two started at once can both settle on one number, the
// loser ("server already running") reporting a display the winner owns and takes away when it ends.
class StartLock {
public:
    StartLock() : fd_(::open("/tmp/tarnwell-tests-xvfb-start.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~StartLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

private:
    int fd_;
};

// Starts Xvfb on `display`; its number once it listens, nothing when it could not (it has ended).
// Without -noreset the server starts over each time its last client leaves, dropping whoever
// connects meanwhile: a test looking for the window while the application opens the display
// made the application's start fail now and then ("no display").
std::string start_xvfb(const std::string& display, pid_t& xvfb) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
    std::vector<std::string> args{"Xvfb", display, "-displayfd", "3", "-screen", "0", "1280x800x24",
                                  "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawnp(&xvfb, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string number;
    if (spawned == 0) {
        char c = 0;
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    }
    ::close(pipe_fds[0]);
    if (spawned != 0) xvfb = 0;
    return number;
}

}  // namespace

// Xvfb's own choice (-displayfd alone) takes a number whose lock file is gone even while a
// server left over from an ended test still listens there; it then reports a display it does
// not serve. So a number is taken only where no socket is left, and tried until one listens.
VirtualDisplay::VirtualDisplay() {
    const StartLock start_lock;
    for (int candidate = 100; candidate < 164; ++candidate) {
        const std::string n = std::to_string(candidate);
        if (::access(("/tmp/.X11-unix/X" + n).c_str(), F_OK) == 0 || ::access(("/tmp/.X" + n + "-lock").c_str(), F_OK) == 0) {
            continue;
        }
        const std::string number = start_xvfb(":" + n, xvfb_);
        if (number == n) {
            name_ = ":" + n;
            return;
        }
        if (xvfb_ > 0) {
            ::kill(xvfb_, SIGTERM);
            ::waitpid(xvfb_, nullptr, 0);
            xvfb_ = 0;
        }
    }
    failure_ = "Xvfb did not start on a free display";
}

VirtualDisplay::~VirtualDisplay() {
    if (xvfb_ > 0) {
        ::kill(xvfb_, SIGTERM);
        ::waitpid(xvfb_, nullptr, 0);
    }
}

}  // namespace test_support
