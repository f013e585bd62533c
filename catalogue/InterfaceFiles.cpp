#include "InterfaceFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

// Directory entries passing keep(), by name, sorted: Linux lists directories in no stable order.
template <typename Keep>
std::vector<std::string> ListSorted(const std::string& dir, Keep keep) {
    std::vector<std::string> names;
    if (dir.empty()) return names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (keep(*it, name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string GetExeDir() { return platform::ExecutableFolder(); }

std::vector<std::string> ScanModules(const std::string& treeDir) {
    return ListSorted(treeDir, [](const fs::directory_entry& e, const std::string&) {
        std::error_code ec;
        return e.is_directory(ec);
    });
}

std::vector<std::string> ScanInterfaceFiles(const std::string& moduleDir) {
    // Only the lower-case ".xml" ending counts: the trees are ours and Linux names are
    // case-sensitive, so "a.XML" beside "a.xml" would otherwise give two entries for one name.
    static const std::string kExt = ".xml";
    std::vector<std::string> files =
        ListSorted(moduleDir, [](const fs::directory_entry& e, const std::string& name) {
            std::error_code ec;
            // Regular files only: a FIFO named like an interface would block the read.
            return EndsWith(name, kExt) && e.is_regular_file(ec);
        });
    for (std::string& f : files) f.resize(f.size() - kExt.size());
    return files;
}

InterfaceFileName ParseInterfaceFileName(const std::string& stem) {
    InterfaceFileName out;
    if (stem.empty() || stem[0] == '&' || stem[0] == '_') return out;
    const size_t amp = stem.find('&');
    const size_t under = stem.find('_');
    out.bChannel = under != std::string::npos;
    if (amp == std::string::npos) {
        out.strName = stem.substr(0, under);
        return out;
    }
    out.strName = stem.substr(0, amp);
    if (under == std::string::npos)
        out.strPairName = stem.substr(amp + 1);
    else if (under > amp + 1)
        out.strPairName = stem.substr(amp + 1, under - amp - 1);
    return out;
}

std::string RequestFileMessage(const RequestFileError& error) {
    switch (error.fault) {
    case RequestFileFault::TooLarge: break;
    }
    return "The file " + error.path + " is " + std::to_string(error.size) +
           " bytes; request files over " + std::to_string(kRequestFileLimit) +
           " bytes (16 MiB) are not read.";
}

Result<void, RequestFileError> CheckRequestFile(const std::string& path) {
    platform::FileInfo info;
    if (platform::StatPath(path, info) != 0 || info.kind != platform::FileKind::Regular) return {};
    if (info.size > kRequestFileLimit)
        return Fail(RequestFileError{RequestFileFault::TooLarge, path, info.size});
    return {};
}

Result<std::string, RequestFileError> ReadInterfaceFile(const std::string& path) {
    // A FIFO, a device or a folder gives no body and no error.
    platform::BoundedRead read = platform::ReadBoundedFile(path, kRequestFileLimit);
    using S = platform::BoundedRead::Status;
    if (read.status == S::TooLarge || read.status == S::Grew)
        return Fail(RequestFileError{RequestFileFault::TooLarge, path, read.size});
    std::string body;
    if (read.status == S::Read || read.status == S::ReadFailed)
        body = std::move(read.text);         // a failed read keeps what came before it
    body.resize(std::strlen(body.c_str()));  // the body ends at the first NUL byte
    return body;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    size_t skip = 0;
    while (skip < name.size() && name[skip] == '/') ++skip;
    if (!dir.empty() && dir.back() == '/') return dir + name.substr(skip);
    return dir + "/" + name.substr(skip);
}
