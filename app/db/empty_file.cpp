#include "app/db/empty_file.hpp"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell::db {

namespace {

enum class Content { missing, empty, bytes };

// A link, a folder or anything but a regular file counts as holding bytes: it is not ours to remove.
Content content_of(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT ? Content::missing : Content::bytes;
    if (!S_ISREG(status.st_mode) || status.st_size != 0) return Content::bytes;
    return Content::empty;
}

}  // namespace

bool remove_if_empty(const std::string& path) {
    const std::string wal = path + ".wal";
    const Content wal_content = content_of(wal);
    if (content_of(path) != Content::empty || wal_content == Content::bytes) return false;
    if (wal_content == Content::empty && ::unlink(wal.c_str()) != 0) return false;
    return ::unlink(path.c_str()) == 0;
}

}  // namespace tarnwell::db
