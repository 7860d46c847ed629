#pragma once
// What a piece of code writes to standard output, for tests of the log's written lines.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace test_support {

// Runs `body` with standard output redirected into a temporary file and returns what it wrote.
// A file rather than a pipe: a body that writes more than a pipe holds never blocks.
template <typename Body>
std::string stdout_of(Body body) {
    std::fflush(stdout);
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(file), STDOUT_FILENO);
    body();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    std::rewind(file);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) out.append(buf, n);
    std::fclose(file);
    return out;
}

}  // namespace test_support
