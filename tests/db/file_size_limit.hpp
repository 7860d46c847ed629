#pragma once
// The process's file-size limit, as a full disk: a write past it fails (SIGXFSZ ignored, so
// with EFBIG) instead of ending the process. Only for scenarios run in a child process of
// their own (child_scenario.hpp): the limit is the process's.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>

#include <sys/resource.h>

namespace tarnwell::db::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uintmax_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(bytes);
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    void lift() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

}  // namespace tarnwell::db::testing
