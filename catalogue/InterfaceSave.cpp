#include "InterfaceSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <utility>

#include "Catalogue.h"

namespace {
const char* const kLongPrefix = "SUBSCRIBE_";
const char* const kLongSuffix = "_test";
const char* const kChannelSuffix = "_1";

// A name goes into a request line ("POST /name HTTP/1.1") and into a file name: no path
// separators, spaces or control characters.
std::string NamePartRefusal(const std::string& what, const std::string& text) {
    if (text.empty()) return "The " + what + " is empty.";
    for (unsigned char c : text)
        if (c <= ' ' || c == 0x7F || c == '/' || c == '\\') {
            std::string why = "The " + what + " \"";
            why += text;
            why += "\" holds a space, a slash or a control character.";
            return why;
        }
    return {};
}

std::string ModuleRefusal(const std::string& module) {
    if (module.empty()) return "The module is empty.";
    if (module == "." || module == "..")
        return "The module \"" + module + "\" is not a folder name.";
    for (unsigned char c : module)
        if (c < ' ' || c == 0x7F || c == '/' || c == '\\')
            return "The module \"" + module + "\" holds a slash or a control character.";
    return {};
}

// The longest name the file system under dataDir takes, in bytes.
std::size_t NameMax(const std::string& dataDir) {
    std::filesystem::path at(dataDir);
    for (;;) {
        errno = 0;
        const long max = ::pathconf(at.c_str(), _PC_NAME_MAX);
        if (max > 0) return static_cast<std::size_t>(max);
        if (!at.has_relative_path() || at == at.parent_path()) break;
        at = at.parent_path();  // not made yet: its nearest existing folder decides
    }
    return NAME_MAX;
}

// A folder the file would go through: a link in it could lead anywhere.
std::string LinkRefusal(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return "The folder " + folder +
               " is a symbolic link: an interface is saved only in a real folder of the data "
               "folder.";
    return {};
}

std::string LongNameFromPath(const std::string& path) {
    const std::size_t prefix = path.find(kLongPrefix);
    if (prefix == std::string::npos) return {};
    const std::size_t start = prefix + std::strlen(kLongPrefix);
    const std::size_t end = path.find(kLongSuffix, start);
    return end == std::string::npos ? std::string() : path.substr(start, end - start);
}

std::string ErrnoText() { return std::error_code(errno, std::generic_category()).message(); }

Failure<InterfaceSaveError> Refused(std::string why,
                                    InterfaceSaveFault fault = InterfaceSaveFault::Unnameable) {
    return Fail(InterfaceSaveError{fault, std::move(why)});
}
}  // namespace

Result<InterfaceFileTarget, InterfaceSaveError> ComposeInterfaceFile(
    const std::string& dataDir, int linkMode, const InterfaceSaveChoice& choice) {
    if (std::string why = ModuleRefusal(choice.module); !why.empty()) return Refused(why);
    if (std::string why = NamePartRefusal("interface name", choice.name); !why.empty())
        return Refused(why);
    const bool isShort = linkMode == kLinkShort;
    std::string stem;
    if (isShort) {
        // The stem splits at its first '&' and first '_': neither can be part of the name, and
        // the paired name ends at the first '_' too.
        if (choice.name.find_first_of("&_") != std::string::npos)
            return Refused(
                "An interface name cannot hold '&' or '_': the file name ends it there.");
        stem = choice.name;
        if (!choice.pairName.empty()) {
            if (std::string why = NamePartRefusal("paired name", choice.pairName); !why.empty())
                return Refused(why);
            if (choice.pairName.find('_') != std::string::npos)
                return Refused("A paired name cannot hold '_': the file name ends it there.");
            stem += "&" + choice.pairName;
        }
        if (choice.channel) stem += kChannelSuffix;
    } else {
        if (!choice.pairName.empty() || choice.channel)
            return Refused("Interfaces of the long connection have no paired name or channel.");
        if (choice.name.find(kLongSuffix) != std::string::npos)
            return Refused("An interface name cannot hold \"_test\": the file name ends it there.");
        stem = std::string(kLongPrefix) + choice.name + kLongSuffix;
    }

    InterfaceFileTarget out;
    out.fileName = stem + ".xml";
    const std::size_t nameMax = NameMax(dataDir);
    if (choice.module.size() > nameMax)
        return Refused("The module's name is too long: " + std::to_string(choice.module.size()) +
                       " bytes, and the file system takes names of at most " +
                       std::to_string(nameMax) + ".");
    // The temporary name is the longer one, and the one a write fails on.
    const std::size_t fileMax = nameMax - (sizeof kInterfaceTempSuffix - 1);
    if (out.fileName.size() > fileMax)
        return Refused("The interface name is too long: its file name would be " +
                       std::to_string(out.fileName.size()) + " bytes, and at most " +
                       std::to_string(fileMax) + " fit (the file system takes names of at most " +
                       std::to_string(nameMax) + " bytes, and the file is first written with \"" +
                       kInterfaceTempSuffix + "\" added).");
    out.dataDir = dataDir;
    out.tree = isShort ? "protocol_short" : "protocol_long";
    out.module = choice.module;
    const std::string tree = JoinPath(dataDir, out.tree);
    const std::string moduleDir = JoinPath(tree, choice.module);
    out.path = JoinPath(moduleDir, out.fileName);
    // A long interface's name is read from the first "SUBSCRIBE_" of the whole path, folders
    // included: a folder named so would give the file another name.
    if (!isShort && LongNameFromPath(out.path) != choice.name)
        return Refused("The folder " + moduleDir + " holds \"" + kLongPrefix +
                       "\": the interface would be read under another name.");
    for (const std::string& folder : {tree, moduleDir})
        if (std::string why = LinkRefusal(folder); !why.empty())
            return Refused(why, InterfaceSaveFault::SymbolicLink);
    return out;
}

namespace {
class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0) (void)::close(m_fd);  // read-only folders: nothing to lose
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The folder name below parent, made when missing and opened without following a link.
int OpenSubfolder(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    // Linux says ENOTDIR for a link opened with O_DIRECTORY; ELOOP names it.
    const int failed = errno;
    struct stat st {};
    const bool link =
        ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    errno = link ? ELOOP : failed;
    return -1;
}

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

Result<void, InterfaceSaveError> WriteInterfaceFile(const InterfaceFileTarget& target,
                                                    const std::string& body) {
    const auto failed = [](std::string why) {
        return Fail(InterfaceSaveError{InterfaceSaveFault::WriteFailed, std::move(why)});
    };
    const std::string& path = target.path;
    // Each folder below the data folder is opened by name from the one above, never through a
    // link, so a link put there after the form was filled in cannot take the file elsewhere.
    CFd data(::open(target.dataDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    CFd tree(data.get() < 0 ? -1 : OpenSubfolder(data.get(), target.tree));
    CFd module(tree.get() < 0 ? -1 : OpenSubfolder(tree.get(), target.module));
    if (module.get() < 0) {
        return failed(
            "Cannot make the folder for " + path + ": " +
            (errno == ELOOP ? std::string("a folder on the way is a symbolic link") : ErrnoText()));
    }
    // Written beside and renamed into place, so a failed write never leaves half a file where an
    // interface was.
    const std::string temp = target.fileName + kInterfaceTempSuffix;
    CFd file(::openat(module.get(), temp.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0) return failed("Cannot write " + path + ": " + ErrnoText());
    const bool written = WriteAll(file.get(), body);
    const bool closed = written && ::close(file.release()) == 0;
    if (!closed) {
        auto error = failed("Cannot write " + path + ": " + ErrnoText());
        (void)::unlinkat(module.get(), temp.c_str(), 0);  // the error above is the one to show
        return error;
    }
    if (::renameat(module.get(), temp.c_str(), module.get(), target.fileName.c_str()) != 0) {
        auto error = failed("Cannot write " + path + ": " + ErrnoText());
        (void)::unlinkat(module.get(), temp.c_str(), 0);  // likewise
        return error;
    }
    return {};
}
