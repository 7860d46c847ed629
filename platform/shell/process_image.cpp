/*
 * Reads the running program's path and arguments from /proc, and later replaces the process with a
 * fresh run of them through exec. The image must be captured before the file is replaced, because
 * Linux then reports the old link target with " (deleted)" appended.
 */
#include "platform/shell/process_image.hpp"

#include "platform/log/log.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::shell {

Result<ProcessImage> ProcessImage::current() {
    std::error_code ec;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error{"cannot find the running executable: " + ec.message()};
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    if (!file) return Error{"cannot read the process arguments"};
    const std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ProcessImage image{std::move(executable), {}};
    std::size_t start = 0;
    while (start < all.size()) {
        // Each argument ends in a NUL, so two in a row mean an empty argument, which is kept.
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        image.arguments.emplace_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (image.arguments.empty()) image.arguments.push_back(image.executable.string());
    return image;
}

Result<void> restart_process(const ProcessImage& image, std::optional<mode_t> user_umask) {
    std::vector<char*> argv;
    argv.reserve(image.arguments.size() + 1);
    for (const auto& argument : image.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    log::info("platform::shell", "restarting", {{"executable", image.executable.string()}});
    // A successful exec runs no destructors or exit handlers, so buffered log lines would be lost.
    log::flush();
    // Descriptors from 3 up are only marked here and close when exec succeeds; if it fails, they
    // remain usable.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        return Error{std::string("restart failed: ") + std::strerror(errno)};
    // The exec follows at once; a file another thread creates in between gets the user's mask.
    const mode_t own = user_umask ? ::umask(*user_umask) : 0;
    ::execv(image.executable.c_str(), argv.data());
    const int failure = errno;
    if (user_umask) ::umask(own);
    return Error{std::string("restart failed: ") + std::strerror(failure)};
}

}  // namespace platform::shell
