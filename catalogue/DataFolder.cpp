/*
 * Chooses where the program reads and writes its data, and fills a new per-user folder with the
 * shipped samples. A folder given on the command line wins. Otherwise the executable's folder is
 * used when it is not an installation and can be written to. Failing that, the per-user folder is
 * created and seeded. Seeding copies each shipped regular file at most once and records its
 * relative path in a list file, so a file the user deleted is not copied back. Problems travel in
 * the choice, and the folder is still returned.
 */
#include "DataFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "InterfaceFiles.h"
#include "Version.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

// The list file holds one '/'-separated path per line, relative to the shipped folder.
const char* const kSeededList = ".diduvoz-seeded";

bool IsDir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Trees beside the executable mean it is meant to work there, installed or not.
bool HasTreesBeside(const std::string& exeDir) {
    return IsDir(fs::path(exeDir) / "protocol_short") || IsDir(fs::path(exeDir) / "protocol_long");
}

std::string HomeDir() { return platform::HomeFolder(); }

// A missing or unreadable list gives an empty set, so every shipped file is offered. Blank lines
// are dropped.
std::set<std::string> ReadSeededList(const fs::path& file) {
    std::set<std::string> names;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.insert(line);
    return names;
}

}  // namespace

std::string DataFolderMessage(const DataFolderProblem& problem) {
    switch (problem.fault) {
    case DataFolderFault::CannotCreate:
        return "Cannot create the data folder " + problem.folder + ": " + problem.reason;
    case DataFolderFault::NotSeeded: break;
    }
    // NotSeeded leaves the switch and ends up here.
    std::string text = "Could not copy the sample interface files into " + problem.folder + ":";
    for (const std::string& f : problem.notCopied) text += " " + f;
    return text;
}

DataFolderChoice ChooseDataFolder(const std::string& given, const std::string& exeDir,
                                  const std::string& userDir, const std::string& shippedDir) {
    if (!given.empty()) return {given, DataFolderKind::Given, {}};
    // A build folder with protocol_short beside its executable is not treated as installed, even
    // when a share folder exists next to it.
    const bool installed = IsDir(shippedDir) && !HasTreesBeside(exeDir);
    // An executable folder that cannot be written to also leads to the per-user folder.
    if (!installed && platform::MayWrite(exeDir))
        return {exeDir, DataFolderKind::BesideExecutable, {}};

    DataFolderChoice choice{userDir, DataFolderKind::PerUser, {}};
    std::error_code ec;
    // A folder that already exists gives no error here.
    fs::create_directories(userDir, ec);
    if (ec) {
        choice.problem =
            DataFolderProblem{DataFolderFault::CannotCreate, userDir, ec.message(), {}};
        return choice;
    }
    // Without shipped trees, the per-user folder is used unseeded and no problem is reported.
    if (IsDir(shippedDir)) {
        auto seeded = SeedDataFolder(shippedDir, userDir);
        if (!seeded) choice.problem = std::move(seeded).error();
    }
    return choice;
}

DataFolderChoice ChooseDataFolder(const std::string& given, const std::string& userDir) {
    const std::string exeDir = GetExeDir();
    return ChooseDataFolder(given, exeDir, userDir, ShippedDataDir(exeDir));
}

std::string UserDataDir(const std::string& appName) {
    const char* xdg = std::getenv("XDG_DATA_HOME");  // NOLINT(concurrency-mt-unsafe): as HOME
    // An empty XDG_DATA_HOME is treated as unset.
    const std::string base = xdg && *xdg ? std::string(xdg) : JoinPath(HomeDir(), ".local/share");
    return JoinPath(base, appName);
}

std::string ShippedDataDir(const std::string& exeDir) {
    // lexically_normal removes the '..' steps of the relative share path.
    return (fs::path(exeDir) / DIDUVOZ_SHARE_FROM_BIN).lexically_normal().string();
}

Result<void, DataFolderProblem> SeedDataFolder(const std::string& shippedDir,
                                               const std::string& userDir) {
    const fs::path listFile = fs::path(userDir) / kSeededList;
    std::set<std::string> seeded = ReadSeededList(listFile);
    std::vector<std::string> failed;
    bool listChanged = false;

    std::error_code ec;
    fs::recursive_directory_iterator it(shippedDir, ec), end;
    // An iteration error ends the loop and is reported once, for the whole shipped folder, after
    // it.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc)) continue;
        const std::string rel = it->path().lexically_relative(shippedDir).generic_string();
        // A path already on the list is skipped even when its copy is gone.
        if (rel.empty() || seeded.count(rel)) continue;
        const fs::path target = fs::path(userDir) / rel;
        std::error_code copyEc;
        fs::create_directories(target.parent_path(), copyEc);
        // skip_existing: a file of the user's with this name stays as it is.
        if (!copyEc) fs::copy_file(it->path(), target, fs::copy_options::skip_existing, copyEc);
        if (copyEc) {
            failed.push_back(rel + " (" + copyEc.message() + ")");
            continue;
        }
        // A file skipped because the user already has one leaves copyEc clear, so it is recorded
        // too and is never offered again.
        seeded.insert(rel);
        listChanged = true;
    }
    if (ec) failed.push_back(shippedDir + " (" + ec.message() + ")");

    // The whole list is rewritten in set order, and only when something was added.
    if (listChanged) {
        std::ofstream out(listFile, std::ios::trunc);
        for (const std::string& rel : seeded) out << rel << '\n';
        // If the list cannot be saved, the result is NotSeeded even though the copies succeeded.
        // The next run offers those files again, and skip_existing leaves them untouched.
        if (!out) failed.push_back(listFile.string());
    }
    if (failed.empty()) return {};
    return Fail(DataFolderProblem{DataFolderFault::NotSeeded, userDir, {}, std::move(failed)});
}
