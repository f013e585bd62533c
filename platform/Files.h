#pragma once
// Files as the console reads them: one bounded reader that never blocks on a FIFO or a device,
// what a path is, and the few folder operations the cores need.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class FileKind { Regular, Folder, Fifo, CharDevice, BlockDevice, Link, Other };

struct FileInfo {
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;
    bool ownedByUser = false;  // by the user this process runs as
    unsigned mode = 0;         // permission bits, as chmod writes them (0600)
};

// What path names, links followed; 0 or the error number (ENOENT: nothing there).
int StatPath(const std::string& path, FileInfo& info);
// True when path is a symbolic link itself.
bool IsSymbolicLink(const std::string& path);
bool IsFolder(const std::string& path);  // links followed
// True when this process may write into (or to) path.
bool MayWrite(const std::string& path);

struct BoundedRead {
    enum class Status {
        Read,        // text holds the whole file
        OpenFailed,  // error says why
        StatFailed,  // error says why
        Vetoed,      // the caller's vet refused info
        NotRegular,  // info.kind says what it is
        TooLarge,    // info.size is over the limit; nothing was read
        Grew,        // grew past the limit while read; size is what it reached
        ReadFailed,  // error says why; text holds what was read before
    };
    Status status = Status::OpenFailed;
    std::string text;
    FileInfo info;
    std::uint64_t size = 0;
    int error = 0;
};
// Reads a regular file of at most limit bytes. A FIFO, a device or a folder is refused without
// waiting for a writer; a file over the limit is refused unread, and the bound holds while
// reading should the file grow. vet (when given) sees the file first and may refuse it.
BoundedRead ReadBoundedFile(const std::string& path, std::uint64_t limit,
                            const std::function<bool(const FileInfo&)>& vet = {});

// Up to size bytes at offset of the file at path into buffer; how many it got (fewer at the
// end of the file), nothing when the file cannot be opened.
std::optional<std::uint64_t> ReadFileAt(const std::string& path, std::uint64_t offset, char* buffer,
                                        std::uint64_t size);

// Makes the folder (its parent must exist); 0 or the error number (EEXIST: something is there).
int MakeFolder(const std::string& path);

// Writes body as root/folders.../fileName: each folder opened from the one above without
// following a link (made when missing), the file written as tempName beside and renamed into
// place, so a failed write never leaves half a file and a link put on the way cannot take it
// elsewhere.
struct BeneathWrite {
    enum class Status { Written, FolderFailed, FileFailed };
    Status status = Status::Written;
    int error = 0;  // ELOOP: a folder on the way is a symbolic link
};
BeneathWrite WriteBeneath(const std::string& root, const std::vector<std::string>& folders,
                          const std::string& fileName, const std::string& tempName,
                          const std::string& body);

// The longest file name, in bytes, the file system under folder takes (its nearest existing
// folder when it is not made yet).
std::size_t LongestFileName(const std::string& folder);

// The user's home folder: HOME, else the account's, else "/".
std::string HomeFolder();
// The folder of the running executable, "." when it cannot be told.
std::string ExecutableFolder();

}  // namespace platform
