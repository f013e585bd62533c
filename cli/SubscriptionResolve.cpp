#include "SubscriptionResolve.h"

#include <filesystem>
#include <vector>

#include "catalogue/InterfaceFiles.h"
#include "longconn/Subscription.h"

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A file of moduleDir whose stem is the name (".xml" allowed on it), or failing that whose
// interface name is.
std::optional<std::string> FindInModule(const std::string& moduleDir, const std::string& name,
                                        bool byStem) {
    const std::string stem = EndsWith(name, ".xml") ? name.substr(0, name.size() - 4) : name;
    for (const std::string& file : ScanInterfaceFiles(moduleDir)) {
        if (byStem ? file == stem : InterfaceNameFromPath(file + ".xml") == name)
            return JoinPath(moduleDir, file + ".xml");
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ResolveSubscription(const std::string& dataDir,
                                               const std::string& argument) {
    if (argument.empty()) return std::nullopt;
    std::error_code ec;
    if (EndsWith(argument, ".xml") && std::filesystem::is_regular_file(argument, ec))
        return argument;

    const std::string tree = JoinPath(dataDir, "protocol_long");
    if (const std::size_t slash = argument.find('/'); slash != std::string::npos) {
        const std::string moduleDir = JoinPath(tree, argument.substr(0, slash));
        const std::string rest = argument.substr(slash + 1);
        if (rest.empty() || rest.find('/') != std::string::npos) return std::nullopt;
        if (auto found = FindInModule(moduleDir, rest, true)) return found;
        return FindInModule(moduleDir, rest, false);
    }
    const std::vector<std::string> modules = ScanModules(tree);
    for (bool byStem : {true, false})
        for (const std::string& module : modules)
            if (auto found = FindInModule(JoinPath(tree, module), argument, byStem)) return found;
    return std::nullopt;
}
