#pragma once
// The running executable and its arguments, captured at start so that a restart runs the
// same path even after an update replaced the file.

#include "platform/result/result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace platform::shell {

struct ProcessImage {
    std::filesystem::path executable;
    std::vector<std::string> arguments;  // argv, the program name first

    static Result<ProcessImage> current();
};

// Ends this process image and starts the executable again in its place: descriptors are
// closed across the exec, so locks (the database file) are released. Returns only on failure.
Result<void> restart_process(const ProcessImage& image);

}  // namespace platform::shell
