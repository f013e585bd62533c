/*
 * Turns a SUBSCRIPTION argument into a file path: an existing file ending in .xml is returned as
 * given, text with a slash is split at its first slash into module and name, and anything else is
 * looked up with an empty module.
 */
#include "SubscriptionResolve.h"

#include <filesystem>

#include "runner/SubscriptionFile.h"

std::optional<std::string> ResolveSubscription(const std::string& dataDir,
                                               const std::string& argument) {
    if (argument.empty()) return std::nullopt;
    std::error_code ec;
    if (argument.size() >= 4 && argument.compare(argument.size() - 4, 4, ".xml") == 0 &&
        std::filesystem::is_regular_file(argument, ec))
        return argument;
    if (const std::size_t slash = argument.find('/'); slash != std::string::npos) {
        const std::string rest = argument.substr(slash + 1);
        // "MODULE/" with nothing after the slash gives no match.
        if (rest.empty()) return std::nullopt;
        return runner::FindSubscriptionFile(dataDir, argument.substr(0, slash), rest);
    }
    return runner::FindSubscriptionFile(dataDir, "", argument);
}
