/*
 * Loads the 32-byte wrapping key from its file, creating the directory and the file on first use.
 * `load_or_create_key_file` checks the directory, creates a key if none is there, and then reads
 * the file back even when it has just written it. Processes starting together thus end up with the
 * same key, whichever of them installed it.
 */
#include "platform/protect/key_file.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::protect {
namespace {

constexpr std::size_t kKeySize = 32;

// Closes its descriptor on each way out of a scope. Copying is disabled because two owners would
// close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads `errno`, so call it before anything else can change that.
Error failure(const std::string& what, const std::filesystem::path& path) {
    return make_error("data protection: " + what + " " + path.string() + ": " + std::strerror(errno));
}

// The mask 077 covers the group and other bits: 0600 and 0700 pass, 0640 leaves 040 and fails.
bool private_to_user(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

Result<void> ensure_private_directory(const std::filesystem::path& directory) {
    std::error_code error;
    // The error is ignored because a missing parent makes the `mkdir` below fail and be reported.
    // The last directory is left to `mkdir` so that it starts out as 0700.
    std::filesystem::create_directories(directory.parent_path(), error);
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return failure("cannot create", directory);
    struct stat st {};
    // `lstat` sees a symbolic link as itself, so a link to a directory is refused. The check also
    // covers a directory that already existed.
    if (::lstat(directory.c_str(), &st) != 0) return failure("cannot inspect", directory);
    if (!S_ISDIR(st.st_mode) || !private_to_user(st))
        return make_error("data protection: " + directory.string() + " must be a directory of this user with mode 0700");
    return {};
}

Result<SecretBytes> read_key(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return failure("cannot open", path);
    struct stat st {};
    // Inspects the opened descriptor, not the path, so the file checked is the file read even if
    // the name is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) return failure("cannot inspect", path);
    if (!S_ISREG(st.st_mode) || !private_to_user(st))
        return make_error("data protection: " + path.string() + " must be a file of this user with mode 0600");
    if (st.st_size != static_cast<off_t>(kKeySize))
        return make_error("data protection: " + path.string() + " does not hold a 32-byte key");
    SecretBytes key(kKeySize);
    if (::read(fd.get(), key.bytes().data(), kKeySize) != static_cast<ssize_t>(kKeySize))
        return failure("cannot read", path);
    return key;
}

// Writes a fresh key beside the final name and links it into place, so a concurrent creator
// either wins (and its key is read) or loses without leaving a half-written file.
Result<void> create_key(const std::filesystem::path& path) {
    // The process id keeps concurrent creators apart. The file sits in the same directory because
    // a hard link cannot cross file systems.
    const std::filesystem::path temporary = path.string() + ".new." + std::to_string(::getpid());
    SecretBytes key(kKeySize);
    if (RAND_bytes(key.bytes().data(), static_cast<int>(kKeySize)) != 1)
        return make_error("data protection: no random key");
    {
        Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) return failure("cannot create", temporary);
        // Flushed before linking, so the final name appears only once the whole key is written.
        const bool written = ::write(fd.get(), key.bytes().data(), kKeySize) == static_cast<ssize_t>(kKeySize) &&
                             ::fsync(fd.get()) == 0;
        if (!written) {
            ::unlink(temporary.c_str());
            return failure("cannot write", temporary);
        }
    }
    // Unlike a rename, `link` does not replace an existing file. EEXIST means another creator was
    // first, which counts as success.
    const bool linked = ::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST;
    // `unlink` may change `errno`, which `failure` reads afterwards.
    const int link_errno = errno;
    ::unlink(temporary.c_str());
    errno = link_errno;
    if (!linked) return failure("cannot install", path);
    return {};
}

}  // namespace

// An error during the lookup counts as no file and is not reported here.
bool key_file_exists(const std::filesystem::path& directory) {
    std::error_code error;
    return std::filesystem::exists(directory / kKeyFileName, error);
}

Result<SecretBytes> load_or_create_key_file(const std::filesystem::path& directory) {
    if (auto ok = ensure_private_directory(directory); !ok) return ok.error();
    const auto path = directory / kKeyFileName;
    if (!key_file_exists(directory)) {
        if (auto created = create_key(path); !created) return created.error();
    }
    return read_key(path);
}

}  // namespace platform::protect
