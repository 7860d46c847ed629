#pragma once
// A folder of its own for one test that opens a store: it holds the store file, and the
// wallet protection key file goes under it (no session keyring is asked). Removed when the
// test ends.

#include "platform/env/environment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace test_support {

class StoreFolder {
public:
    // Named after the process and the running test, so parallel runs never share one.
    explicit StoreFolder(const std::string& prefix)
        : path_(std::filesystem::temp_directory_path() /
                (prefix + "-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        platform::env::set("XDG_CONFIG_HOME", (path_ / "config").string());
        platform::env::set("DBUS_SESSION_BUS_ADDRESS", "");
    }
    ~StoreFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    StoreFolder(const StoreFolder&) = delete;
    StoreFolder& operator=(const StoreFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string store_file() const { return (path_ / "tarnwell.db").string(); }

private:
    std::filesystem::path path_;
};

}  // namespace test_support
