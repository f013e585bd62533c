#pragma once
// Files that may hold a request or what a device sent (the logs, the spool, exports) are readable
// by their owner alone, whatever the umask and whatever mode an earlier file of that name had.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace owner_only {

inline constexpr mode_t kMode = S_IRUSR | S_IWUSR;

// The descriptor of path opened for writing with the extra flags, created 0600 or narrowed to
// it; -1 with errno set when it cannot be opened.
inline int OpenDescriptor(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, kMode);
    if (fd < 0) return -1;
    struct stat info {};
    // A umask may have taken the owner's bits too, and a file that was there keeps its mode.
    // A file system without modes refuses the change: the file is still written.
    if (::fstat(fd, &info) == 0 && (info.st_mode & 07777) != kMode) (void)::fchmod(fd, kMode);
    return fd;
}

}  // namespace owner_only

// Opens path as fopen's "wb" (append false) or "ab" does, owner-only; null with errno set when
// it cannot be opened.
inline std::FILE* OpenOwnerOnly(const std::string& path, bool append) {
    const int fd = owner_only::OpenDescriptor(path, append ? O_APPEND : O_TRUNC);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, append ? "ab" : "wb");
    if (!file) (void)::close(fd);  // nothing was written through it
    return file;
}

// Creates path owner-only, or narrows the file there, and writes nothing: a writer that opens it
// by name next (a stream, a QFile) then writes where others cannot read. False with errno set.
inline bool PrepareOwnerOnly(const std::string& path) {
    const int fd = owner_only::OpenDescriptor(path, 0);
    if (fd < 0) return false;
    (void)::close(fd);  // nothing was written through it
    return true;
}
