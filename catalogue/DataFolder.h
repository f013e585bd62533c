#pragma once
// The data folder: where the interface trees are read and ApiLog.txt and pic/ are written.
//
// A build folder or a portable copy works beside its executable. An installation (its sample
// trees shipped in share/diduvoz next to bin/, none beside the executable) is never written into,
// even by root: it works in the user's own data folder, which gets copies of the shipped trees.
#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"

// The per-user folder's name, and the application name the window gives Qt so that its
// QStandardPaths::AppDataLocation is the same folder.
inline constexpr char kDataFolderAppName[] = "DidUvoz";

enum class DataFolderKind {
    Given,             // --data-dir
    BesideExecutable,  // the executable's own folder
    PerUser,           // the user's data folder, seeded from the shipped trees
};

enum class DataFolderFault {
    CannotCreate,  // the per-user folder could not be made
    NotSeeded,     // some shipped sample files could not be copied into it
};

struct DataFolderProblem {
    DataFolderFault fault = DataFolderFault::CannotCreate;
    std::string folder;
    std::string reason;                  // CannotCreate: the system's words
    std::vector<std::string> notCopied;  // NotSeeded: "file (why)" for each one
};

// "Cannot create the data folder ...: why", "Could not copy the sample interface files into
// ...: a (why) b (why)".
std::string DataFolderMessage(const DataFolderProblem& problem);

// The folder is used even with a problem: the user is told and works on.
struct DataFolderChoice {
    std::string path;
    DataFolderKind kind = DataFolderKind::BesideExecutable;
    std::optional<DataFolderProblem> problem;  // making or seeding a per-user folder
};

// given: --data-dir, empty when not given. userDir: the per-user folder to use if it comes to that.
// shippedDir: where an installation keeps its sample trees (it may not exist).
DataFolderChoice ChooseDataFolder(const std::string& given, const std::string& exeDir,
                                  const std::string& userDir, const std::string& shippedDir);

// The same, with the running executable's folder and its installation's shipped trees.
DataFolderChoice ChooseDataFolder(const std::string& given, const std::string& userDir);

// $XDG_DATA_HOME/<appName>, or $HOME/.local/share/<appName> when XDG_DATA_HOME is unset or
// empty: the rule Qt's AppDataLocation follows on Linux.
std::string UserDataDir(const std::string& appName);

// Where an installation whose executables are in exeDir keeps its shipped sample trees.
std::string ShippedDataDir(const std::string& exeDir);

// Copies each regular file below shippedDir into the same place below userDir unless it is there
// already or was copied once before (the user may have deleted it on purpose). The files offered
// are remembered in userDir/.diduvoz-seeded. A user's file is never overwritten. NotSeeded when
// something could not be copied; the rest is still copied.
Result<void, DataFolderProblem> SeedDataFolder(const std::string& shippedDir,
                                               const std::string& userDir);
