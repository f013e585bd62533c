#pragma once
#include <optional>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "Printer.h"

// "long SUBSCRIPTION...": connect, subscribe in order, print what arrives until a bound.
int RunLong(const CliOptions& options, const std::string& dataDir, CPrinter& printer);

struct LongSubscription {
    std::string file;
    std::string name;  // from the whole path, as the window takes it
};
// Every SUBSCRIPTION argument as a readable file, checked before anything connects; nullopt
// once one fails, reported (exit kExitUnknownInterface).
std::optional<std::vector<LongSubscription>> ResolveLongSubscriptions(const CliOptions& options,
                                                                      const std::string& dataDir,
                                                                      CPrinter& printer);
