/*
 * POSIX file access: queries that stat a path into a FileInfo, a bounded read of one regular file,
 * positional reads, a write beneath a root folder, and lookups of name limits, the home folder and
 * the executable's folder. Every descriptor is held by a CFd, which closes it when the scope ends
 * unless release() handed it out first. The bounded read and the beneath write open once and then
 * work through that descriptor (fstat, read, openat, renameat), not by reopening the path.
 * Failures come back as errno values or status codes, never as exceptions.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

namespace platform {

namespace {

// Only the permission, setuid, setgid and sticky bits go into mode; the type bits become kind.
// ownedByUser compares against the effective user id.
FileInfo InfoOf(const struct stat& st) {
    FileInfo info;
    info.kind = S_ISREG(st.st_mode)    ? FileKind::Regular
                : S_ISDIR(st.st_mode)  ? FileKind::Folder
                : S_ISFIFO(st.st_mode) ? FileKind::Fifo
                : S_ISCHR(st.st_mode)  ? FileKind::CharDevice
                : S_ISBLK(st.st_mode)  ? FileKind::BlockDevice
                : S_ISLNK(st.st_mode)  ? FileKind::Link
                                       : FileKind::Other;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.ownedByUser = st.st_uid == ::geteuid();
    info.mode = static_cast<unsigned>(st.st_mode & 07777);
    return info;
}

// Owns one descriptor, or none when it holds a negative value; errors from close are ignored.
class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0) (void)::close(m_fd);  // read-only or folders: nothing to lose
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int get() const { return m_fd; }
    // Gives up ownership so the destructor closes nothing; WriteBeneath uses it to close the file
    // itself and check the result.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

}  // namespace

bool MayWrite(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

// Returns 0 on success or errno; info is left untouched when stat fails.
int StatPath(const std::string& path, FileInfo& info) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    info = InfoOf(st);
    return 0;
}

bool IsSymbolicLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Checks run in order: open, fstat, vet, regular-file kind, then size against limit. vet therefore
// also sees FIFOs and devices, and can refuse them before the kind check does.
BoundedRead ReadBoundedFile(const std::string& path, std::uint64_t limit,
                            const std::function<bool(const FileInfo&)>& vet) {
    using S = BoundedRead::Status;
    BoundedRead out;
    // Not blocking: opening a FIFO never waits for a writer; it is refused below.
    const CFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        out.error = errno;
        return out;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        out.status = S::StatFailed;
        out.error = errno;
        return out;
    }
    out.info = InfoOf(st);
    if (vet && !vet(out.info)) {
        out.status = S::Vetoed;
        return out;
    }
    if (out.info.kind != FileKind::Regular) {
        out.status = S::NotRegular;
        return out;
    }
    out.size = out.info.size;
    if (out.info.size > limit) {
        out.status = S::TooLarge;
        return out;
    }
    out.text.reserve(static_cast<std::size_t>(out.info.size));
    char buffer[65536];
    // Reading continues while the text is at most limit, so a file that grew past its fstat size
    // is caught. Example: with limit 100, a file that had 90 bytes and now has 200 reads 200
    // bytes, which ends the loop and gives Grew.
    while (out.text.size() <= limit) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.status = S::ReadFailed;
            out.error = errno;
            return out;
        }
        if (n == 0) break;
        out.text.append(buffer, static_cast<std::size_t>(n));
    }
    // size reports the larger of the current fstat size and the bytes read, so the caller sees at
    // least how much arrived.
    if (out.text.size() > limit) {
        const std::uint64_t now =
            ::fstat(fd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        out.status = S::Grew;
        out.size = std::max<std::uint64_t>(now, out.text.size());
        out.text.clear();
        return out;
    }
    out.status = S::Read;
    return out;
}

// Returns the bytes read, which is fewer than size at end of file or on a read error; nullopt only
// when the open fails.
std::optional<std::uint64_t> ReadFileAt(const std::string& path, std::uint64_t offset, char* buffer,
                                        std::uint64_t size) {
    const CFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    std::uint64_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd.get(), buffer + got, static_cast<std::size_t>(size - got),
                                  static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::uint64_t>(n);
    }
    return got;
}

// The umask narrows the 0777 mode. Returns 0 or errno.
int MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

namespace {

// The folder name below parent, made when missing and opened without following a link.
int OpenSubfolder(int parent, const std::string& name) {
    // EEXIST counts as success, so an existing entry is reused. If that entry is not a folder, the
    // openat below fails.
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    // Linux says ENOTDIR for a link opened with O_DIRECTORY; ELOOP names it.
    const int failed = errno;
    struct stat st {};
    const bool link =
        ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    // errno carries ELOOP for a link, or else the openat error, for WriteBeneath to report.
    errno = link ? ELOOP : failed;
    return -1;
}

// Retries short writes and EINTR. A zero-byte write also counts as failure, so the loop cannot
// spin.
bool WriteAll(int fd, const std::string& body) {
    std::size_t at = 0;
    while (at < body.size()) {
        const ssize_t n = ::write(fd, body.data() + at, body.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Only root is opened following links. Each folder below it goes through OpenSubfolder, so a link
// there stops the write. The body goes to tempName and is then renamed over fileName in the same
// folder, so the name never shows a partial file.
BeneathWrite WriteBeneath(const std::string& root, const std::vector<std::string>& folders,
                          const std::string& fileName, const std::string& tempName,
                          const std::string& body) {
    using S = BeneathWrite::Status;
    // Each folder stays open until the file is in place.
    std::vector<std::unique_ptr<CFd>> chain;
    chain.push_back(
        std::make_unique<CFd>(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    // why is taken right after each open, and the loop stops at the first failed one, so a
    // FolderFailed status carries the error of the step that failed.
    int why = errno;
    for (const std::string& name : folders) {
        if (chain.back()->get() < 0) break;
        chain.push_back(std::make_unique<CFd>(OpenSubfolder(chain.back()->get(), name)));
        why = errno;
    }
    const CFd& folder = *chain.back();
    if (folder.get() < 0) return {S::FolderFailed, why};
    CFd file(::openat(folder.get(), tempName.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0) return {S::FileFailed, errno};
    const bool written = WriteAll(file.get(), body);
    // The file counts as written only if close also succeeds.
    const bool closed = written && ::close(file.release()) == 0;
    if (!closed) {
        why = errno;
        (void)::unlinkat(folder.get(), tempName.c_str(), 0);  // the error above is the one to show
        return {S::FileFailed, why};
    }
    if (::renameat(folder.get(), tempName.c_str(), folder.get(), fileName.c_str()) != 0) {
        why = errno;
        (void)::unlinkat(folder.get(), tempName.c_str(), 0);  // likewise
        return {S::FileFailed, why};
    }
    return {};
}

// pathconf needs an existing path, so the walk climbs to the nearest existing ancestor; NAME_MAX
// is used when none answers.
std::size_t LongestFileName(const std::string& folder) {
    std::filesystem::path at(folder);
    for (;;) {
        errno = 0;
        const long max = ::pathconf(at.c_str(), _PC_NAME_MAX);
        if (max > 0) return static_cast<std::size_t>(max);
        if (!at.has_relative_path() || at == at.parent_path()) break;
        at = at.parent_path();  // not made yet: its nearest existing folder decides
    }
    return NAME_MAX;
}

// A non-empty HOME wins, then the password entry's folder, then "/".
std::string HomeFolder() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the console sets the environment
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, before the receiver starts
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string ExecutableFolder() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // A result that fills the whole buffer may have been cut short, so it is treated like a
    // failure and gives ".".
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return ".";
    const std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash);
}

}  // namespace platform
