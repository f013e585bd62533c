#include "platform/OwnerOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kMode = S_IRUSR | S_IWUSR;

// The descriptor of path opened for writing with the extra flags, created 0600 or narrowed to
// it; -1 with errno set when it cannot be opened.
int OpenDescriptor(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, kMode);
    if (fd < 0) return -1;
    struct stat info {};
    // A umask may have taken the owner's bits too, and a file that was there keeps its mode.
    // A file system without modes refuses the change: the file is still written.
    if (::fstat(fd, &info) == 0 && (info.st_mode & 07777) != kMode) (void)::fchmod(fd, kMode);
    return fd;
}

}  // namespace

std::FILE* OpenOwnerOnly(const std::string& path, bool append) {
    const int fd = OpenDescriptor(path, append ? O_APPEND : O_TRUNC);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, append ? "ab" : "wb");
    if (!file) (void)::close(fd);  // nothing was written through it
    return file;
}

bool PrepareOwnerOnly(const std::string& path) {
    const int fd = OpenDescriptor(path, 0);
    if (fd < 0) return false;
    (void)::close(fd);  // nothing was written through it
    return true;
}

void NarrowToOwner(const std::string& path) {
    (void)::chmod(path.c_str(), kMode);  // a file system without modes refuses
}
