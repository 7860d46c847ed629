/*
 * Checks how the process describes itself and how it restarts as another program. A successful
 * restart never returns to its caller, so those cases run in a forked child and are judged from
 * outside, by exit status or by text sent through a pipe. Failed restarts run in the test process
 * itself, where the call has to come back with an error.
 */
#include "platform/shell/process_image.hpp"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::shell {
namespace {

TEST(ProcessImage, NamesThisExecutableAndItsArguments) {
    auto image = ProcessImage::current();
    ASSERT_TRUE(image.ok()) << image.message();
    EXPECT_EQ(image->executable.filename(), "shell_core_tests");
    ASSERT_FALSE(image->arguments.empty());
    EXPECT_NE(image->arguments.front().find("shell_core_tests"), std::string::npos);
}

TEST(ProcessImage, RestartReplacesTheProcessImage) {
    // In a child: after the restart the child is the other program, whose status we see.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)restart_process(ProcessImage{"/bin/false", {"false"}});
        ::_exit(42);  // reached only when the exec failed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 1 is the status of /bin/false, while 42 would mean that restart_process had returned in the
    // child.
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the restart did not exec the executable";

    auto missing = restart_process(ProcessImage{"/nonexistent/tarnwell", {"tarnwell"}});
    ASSERT_FALSE(missing.ok());
    // rfind from position 0 is a prefix test; the system's reason after it is left open.
    EXPECT_EQ(missing.message().rfind("restart failed: ", 0), 0u);
}

TEST(ProcessImage, TheRestartedProcessGetsTheUsersUmask) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(report[1], STDOUT_FILENO);
        ::umask(027);                                    // the user's
        // umask returns the mask it replaces, so user_umask is 027 while the child itself runs
        // under 077. The shell must then print 0027.
        const mode_t user_umask = ::umask(077);  // as the application does at its start
        (void)restart_process(ProcessImage{"/bin/sh", {"sh", "-c", "umask"}}, user_umask);
        ::_exit(42);
    }
    ::close(report[1]);
    std::string seen;
    char buffer[64];
    // read reports the end only when every write end is closed, which is why the parent closed its
    // own before this loop.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(seen, "0027\n");

    const mode_t before = ::umask(077);
    EXPECT_FALSE(restart_process(ProcessImage{"/nonexistent/tarnwell", {"tarnwell"}}, mode_t{027}).ok());
    // The same call reads the current mask and puts the old one back, so later tests are not
    // affected.
    EXPECT_EQ(::umask(before), 077u) << "a failed restart keeps the application's own mask";
}

}  // namespace
}  // namespace platform::shell
