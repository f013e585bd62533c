// diduvoz-cli: the console's cores driven from the command line.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "DiscoverCommand.h"
#include "FleetCommand.h"
#include "ListCommand.h"
#include "LongCommand.h"
#include "Printer.h"
#include "RunCommand.h"
#include "ShortCommand.h"
#include "Version.h"
#include "catalogue/DataFolder.h"
#include "platform/Files.h"
#include "platform/StopSignals.h"

int main(int argc, char** argv) {
    // The "local character set" is the locale's, as in the window; numbers stay in the C format.
    std::setlocale(LC_CTYPE, "");  // NOLINT(concurrency-mt-unsafe): before any thread starts
    // A closed pipe (a reader gone, a --pair-edit command that stops reading) must not kill us.
    platform::IgnoreBrokenPipe();

    CliOptions options;
    std::string error;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): before any thread starts
    if (!ParseCliArgs(args, std::getenv("DIDUVOZ_PASSWORD"), options, error)) {
        std::fprintf(stderr, "diduvoz-cli: %s\nTry 'diduvoz-cli --help'.\n", error.c_str());
        return kExitUsage;
    }
    if (options.command == CliCommand::Help) {
        (void)std::fputs(CliHelpText().c_str(), stdout);  // exits either way
        return kExitOk;
    }
    if (options.command == CliCommand::Version) {
        (void)std::fputs("diduvoz-cli " DIDUVOZ_VERSION "\n", stdout);  // exits either way
        return kExitOk;
    }

    CPrinter printer(options.json, options.raw);
    const DataFolderChoice folder =
        ChooseDataFolder(options.dataDir, UserDataDir(kDataFolderAppName));
    if (folder.problem)
        std::fprintf(stderr, "diduvoz-cli: %s\n", DataFolderMessage(*folder.problem).c_str());
    const std::string& dataDir = folder.path;
    if (!platform::IsFolder(dataDir)) {
        printer.Error("No such data directory: " + dataDir, kExitUsage);
        return kExitUsage;
    }
    switch (options.command) {
    case CliCommand::List:
        if (!options.json) printer.Text("data folder: " + dataDir + "\n");
        return RunList(options, dataDir, printer);
    case CliCommand::Short: return RunShort(options, dataDir, printer);
    case CliCommand::Long: return RunLong(options, dataDir, printer);
    case CliCommand::Fleet: return RunFleet(options, dataDir, printer);
    case CliCommand::Run: return RunPlans(options, dataDir, printer);
    case CliCommand::Discover: return RunDiscover(options, printer);
    default: return kExitUsage;
    }
}
