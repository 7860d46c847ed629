#pragma once
// What a piece of code writes to standard output, for tests of the log's written lines.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace test_support {

// Runs `body` with standard output redirected into a pipe and returns what it wrote.
template <typename Body>
std::string stdout_of(Body body) {
    std::fflush(stdout);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    body();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    return out;
}

}  // namespace test_support
