#pragma once
// Interface trees on disk: modules are sub-directories of a tree, interfaces are ".xml" files.
#include <cstdint>
#include <string>
#include <vector>

#include "common/RequestFileLimit.h"
#include "common/Result.h"

// Directory of the running executable, without a trailing separator.
std::string GetExeDir();

// Names of the sub-directories directly inside treeDir, sorted by name (byte order).
// A missing, unreadable or empty-named directory gives an empty list. treeDir may end in '/' or
// not.
std::vector<std::string> ScanModules(const std::string& treeDir);

// Stems (names without ".xml") of the regular files directly inside moduleDir whose
// names end in ".xml" (lower case only), sorted by name. Directories, FIFOs and other
// special files never count; symbolic links count by what they point to.
std::vector<std::string> ScanInterfaceFiles(const std::string& moduleDir);

struct InterfaceFileName {
    std::string strName;
    std::string strPairName;
    bool bChannel = false;
};

// Splits an interface file stem into name, paired name and channel flag:
// "Name", "Name&Pair", "Name_x", "Name&Pair_x"; a stem starting with '&' or '_' gives all empty.
InterfaceFileName ParseInterfaceFileName(const std::string& stem);

// A missing or unreadable request file reads as empty; only a file too large to hold is refused.
enum class RequestFileFault {
    TooLarge,  // a regular file over kRequestFileLimit: nothing is read
};

struct RequestFileError {
    RequestFileFault fault = RequestFileFault::TooLarge;
    std::string path;
    std::uint64_t size = 0;  // TooLarge: the file's size in bytes
};

// "The file PATH is N bytes; request files over ... (16 MiB) are not read."
std::string RequestFileMessage(const RequestFileError& error);

// TooLarge when the regular file at path is over kRequestFileLimit; fine when it is within, or
// is not a regular file, or does not exist.
Result<void, RequestFileError> CheckRequestFile(const std::string& path);

// The file's content as stored, up to the first NUL byte; empty when it cannot be read (missing,
// not a regular file). TooLarge, with nothing read, over kRequestFileLimit.
Result<std::string, RequestFileError> ReadInterfaceFile(const std::string& path);

// Joins a directory and a name with exactly one '/'.
std::string JoinPath(const std::string& dir, const std::string& name);
