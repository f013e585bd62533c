#pragma once
// Interface trees on disk: modules are sub-directories of a tree, interfaces are ".xml" files.
#include <cstdint>
#include <string>
#include <vector>

#include "common/RequestFileLimit.h"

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

// Why the regular file at path is too large to read ("The file ... is N bytes; ..."); empty
// when it is within kRequestFileLimit, or is not a regular file, or does not exist.
std::string RequestFileRefusal(const std::string& path);

struct InterfaceFileRead {
    std::string body;   // as stored, up to the first NUL byte
    std::string error;  // the refusal of a file over kRequestFileLimit; nothing is read then
};

// The file's content; an empty body when it cannot be read (missing, not a regular file).
InterfaceFileRead ReadInterfaceFile(const std::string& path);

// Joins a directory and a name with exactly one '/'.
std::string JoinPath(const std::string& dir, const std::string& name);
