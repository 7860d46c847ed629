/*
 * Turns end signals into an ordinary function call on a thread of its own. The handler and that
 * thread share one pipe and one flag, so the pipe must exist before the handlers are installed; a
 * byte written before the watcher starts stays in the pipe until it reads.
 */
#include "app/main/end_signals.hpp"

#include "app/main/startup.hpp"
#include "platform/log/log.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace tarnwell::app_main {
namespace {

// What a signal handler may reach is process-wide by nature: set once before any thread, then
// only the flag changes.
struct SignalPipe {
    int read_end = -1;
    int write_end = -1;
    std::atomic<bool> ending{false};
};

SignalPipe& signal_pipe() {
    static SignalPipe pipe;
    return pipe;
}

void on_end_signal(int signal) {
    SignalPipe& pipe = signal_pipe();
    // The exchange returns the old value, so only one signal finds false and writes to the pipe,
    // even when two arrive on different threads.
    if (pipe.ending.exchange(true)) {
        struct sigaction by_default {};
        by_default.sa_handler = SIG_DFL;
        ::sigaction(signal, &by_default, nullptr);
        ::raise(signal);  // delivered once this handler returns
        return;
    }
    // write() may change errno, which the interrupted code could be about to check.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(pipe.write_end, &number, 1);
    errno = saved;
}

const char* signal_name(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return "SIGTERM";
    }
}

}  // namespace

void catch_end_signals() {
    static_assert(std::atomic<bool>::is_always_lock_free, "used in a signal handler");
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) fatal("cannot catch signals: no pipe");
    signal_pipe().read_end = ends[0];
    signal_pipe().write_end = ends[1];
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    // SA_RESTART lets blocking calls such as read() resume after the handler instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void watch_end_signals(std::function<void(int signal)> end) {
    std::thread([end = std::move(end)] {
        unsigned char number = 0;
        while (::read(signal_pipe().read_end, &number, 1) != 1) {
            // An interrupted read is tried again; any other error ends the watcher without calling
            // the end.
            if (errno != EINTR) return;
        }
        platform::log::info("tarnwell_app", "ending on a signal", {{"signal", signal_name(number)}});
        end(number);
    }).detach();
}

}  // namespace tarnwell::app_main
