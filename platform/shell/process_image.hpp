#pragma once
// The running executable and its arguments, captured at start so that a restart runs the
// same path even after an update replaced the file.

#include "platform/result/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform::shell {

struct ProcessImage {
    std::filesystem::path executable;
    std::vector<std::string> arguments;  // argv, the program name first

    static Result<ProcessImage> current();
};

// Ends this process image and starts the executable again in its place: descriptors are
// closed across the exec, so locks (the database file) are released, and the new image starts
// with `user_umask` (the user's mask, which it keeps for what it starts) when given. Returns
// only on failure, with the process's own mask in place again.
Result<void> restart_process(const ProcessImage& image, std::optional<mode_t> user_umask = std::nullopt);

}  // namespace platform::shell
