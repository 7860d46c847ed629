#include "platform/shell/process_image.hpp"

#include <gtest/gtest.h>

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
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the restart did not exec the executable";

    auto missing = restart_process(ProcessImage{"/nonexistent/tarnwell", {"tarnwell"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.message().rfind("restart failed: ", 0), 0u);
}

}  // namespace
}  // namespace platform::shell
