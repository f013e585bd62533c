// diduvoz-cli: the console's cores driven from the command line.
#include <sys/stat.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "ListCommand.h"
#include "LongCommand.h"
#include "Printer.h"
#include "ShortCommand.h"
#include "catalogue/InterfaceFiles.h"

int main(int argc, char** argv) {
    // The "local character set" is the locale's, as in the window; numbers stay in the C format.
    std::setlocale(LC_CTYPE, "");
    // A closed pipe (a reader gone, a --pair-edit command that stops reading) must not kill us.
    std::signal(SIGPIPE, SIG_IGN);

    CliOptions options;
    std::string error;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!ParseCliArgs(args, std::getenv("DIDUVOZ_PASSWORD"), options, error)) {
        std::fprintf(stderr, "diduvoz-cli: %s\nTry 'diduvoz-cli --help'.\n", error.c_str());
        return kExitUsage;
    }
    if (options.command == CliCommand::Help) {
        std::fputs(CliHelpText().c_str(), stdout);
        return kExitOk;
    }
    if (options.command == CliCommand::Version) {
        std::puts("diduvoz-cli " DIDUVOZ_VERSION);
        return kExitOk;
    }

    CPrinter printer(options.json, options.raw);
    const std::string dataDir = options.dataDir.empty() ? GetExeDir() : options.dataDir;
    struct stat st {};
    if (::stat(dataDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        printer.Error("No such data directory: " + dataDir, kExitUsage);
        return kExitUsage;
    }
    switch (options.command) {
    case CliCommand::List: return RunList(options, dataDir, printer);
    case CliCommand::Short: return RunShort(options, dataDir, printer);
    case CliCommand::Long: return RunLong(options, dataDir, printer);
    default: return kExitUsage;
    }
}
