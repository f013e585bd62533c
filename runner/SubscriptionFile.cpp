/*
 * Finds a subscription's XML file in the protocol_long tree under the data folder.
 * FindSubscriptionFile picks which module folders to search, and in what order. FindInModule scans
 * one folder's interface files, matching either the file stem or the interface name taken from the
 * file's path. Within each pass, the first file that matches wins.
 */
#include "runner/SubscriptionFile.h"

#include <vector>

#include "catalogue/InterfaceFiles.h"
#include "longconn/Subscription.h"

namespace runner {

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::optional<std::string> FindInModule(const std::string& moduleDir, const std::string& name,
                                        bool byStem) {
    // Only the stem pass drops a trailing ".xml", so "A_test.xml" and "A_test" both compare as
    // "A_test". The name pass compares the name exactly as given.
    const std::string stem = EndsWith(name, ".xml") ? name.substr(0, name.size() - 4) : name;
    for (const std::string& file : ScanInterfaceFiles(moduleDir)) {
        if (byStem ? file == stem : InterfaceNameFromPath(file + ".xml") == name)
            return JoinPath(moduleDir, file + ".xml");
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> FindSubscriptionFile(const std::string& dataDir,
                                                const std::string& module,
                                                const std::string& name) {
    // An empty name, or one holding '/', returns nothing before any folder is scanned.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const std::string tree = JoinPath(dataDir, "protocol_long");
    if (!module.empty()) {
        const std::string moduleDir = JoinPath(tree, module);
        if (auto found = FindInModule(moduleDir, name, true)) return found;
        return FindInModule(moduleDir, name, false);
    }
    const std::vector<std::string> modules = ScanModules(tree);
    // The stem pass runs over every module before the name pass starts. So a stem match in a later
    // module beats a name match in an earlier one.
    for (bool byStem : {true, false})
        for (const std::string& m : modules)
            if (auto found = FindInModule(JoinPath(tree, m), name, byStem)) return found;
    return std::nullopt;
}

}  // namespace runner
