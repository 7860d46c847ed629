#pragma once
// Runs a test scenario in a child process of its own (a fresh run of the test binary), for
// scenarios that change what the process may do: its file-size limit, its user. The child's
// failed checks are written to its standard error, which the parent shows when it fails.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace tarnwell::db::testing {

// The child's exit status: the number of failed checks, at most 100.
inline int play_collecting_failures(void (*scenario)()) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter collect(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        scenario();
    }
    int failed = 0;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& result = results.GetTestPartResult(i);
        if (!result.failed()) continue;
        ++failed;
        std::fprintf(stderr, "%s:%d: %s\n", result.file_name() != nullptr ? result.file_name() : "?",
                     result.line_number(), result.message());
    }
    return failed < 100 ? failed : 100;
}

inline void run_in_child(void (*scenario)()) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(play_collecting_failures(scenario)), ::testing::ExitedWithCode(0), "");
}

}  // namespace tarnwell::db::testing
