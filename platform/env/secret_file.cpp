#include "platform/env/secret_file.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::env {
namespace {

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Moves the text into a buffer twice the size; the old one is wiped before it is freed.
void grow(std::string& buffer) {
    std::string bigger(buffer.size() * 2, '\0');
    std::memcpy(bigger.data(), buffer.data(), buffer.size());
    wipe(buffer);
    buffer.swap(bigger);
}

}  // namespace

std::optional<SecretText> read_secret_file(const std::filesystem::path& path) {
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    struct stat status {};
    const std::size_t expected = ::fstat(file.fd, &status) == 0 && status.st_size > 0
                                     ? static_cast<std::size_t>(status.st_size)
                                     : 0;
    // One byte more than the file's size: the read that finds the end needs no growth.
    std::string buffer(expected + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == buffer.size()) grow(buffer);
        const ssize_t n = ::read(file.fd, buffer.data() + filled, buffer.size() - filled);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            wipe(buffer);
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(n);
    }
    buffer.resize(filled);  // shrinking keeps the buffer
    SecretText text(std::move(buffer));
    wipe(buffer);  // a short text stays in the moved-from string's own bytes
    return text;
}

}  // namespace platform::env
