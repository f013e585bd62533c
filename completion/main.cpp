// diduvoz-completions OUTDIR: writes the bash, zsh and fish completion scripts of diduvoz-cli and
// diduvoz-devicesim, read from the declarations each parses its command line with.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <string>

#include "cli/CliOptions.h"
#include "completion/Cli11Walk.h"
#include "completion/ShellScript.h"
#include "devicesim/SimOptions.h"

namespace {

bool Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out) return true;
    std::fprintf(stderr, "diduvoz-completions: cannot write %s\n", path.c_str());
    return false;
}

bool WriteAll(const std::string& dir, const completion::Program& program) {
    const std::string& name = program.name;
    return Write(dir + "/bash/" + name, completion::BashScript(program)) &&
           Write(dir + "/zsh/_" + name, completion::ZshScript(program)) &&
           Write(dir + "/fish/" + name + ".fish", completion::FishScript(program));
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a build step; an exception that gets this far fails it
int main(int argc, char** argv) {
    if (argc != 2) {
        // The status says it all if even this cannot be written.
        (void)std::fputs("usage: diduvoz-completions OUTDIR (with bash/, zsh/ and fish/ in it)\n",
                         stderr);
        return 2;
    }
    const std::string dir = argv[1];
    using completion::Values;
    // What the values of an option, by its type name, and of a command's own words are.
    const std::map<std::string, Values> optionValues = {
        {"F", Values::File}, {"DIR", Values::Directory}, {"CERT KEY", Values::File}};

    completion::Program cli;
    VisitCliDeclarations([&](const CliDeclarations& line) {
        completion::WalkRules rules;
        rules.optionValues = optionValues;
        rules.positionals = {{{"short", "NAME"}, Values::ShortInterface},
                             {{"long", "SUBSCRIPTION"}, Values::LongSubscription},
                             {{"run", "PLAN"}, Values::PlanFile},
                             {{"fleet", "DEVICES"}, Values::File},
                             {{"fleet short", "NAME"}, Values::ShortInterface},
                             {{"fleet long", "SUBSCRIPTION"}, Values::LongSubscription},
                             {{"fleet run", "PLAN"}, Values::PlanFile}};
        rules.groupsTakenBy = line.groupsTakenBy;
        rules.refusedBy = line.refusedBy;
        cli = completion::WalkCli11(*line.program, rules);
    });
    cli.dataDirOption = "--data-dir";

    devsim::SimOptions simOptions;
    std::string bad;
    CLI::App simApp;
    devsim::DeclareSimCommandLine(simApp, simOptions, bad);
    completion::WalkRules simRules;
    simRules.optionValues = optionValues;
    const completion::Program sim = completion::WalkCli11(simApp, simRules);

    return WriteAll(dir, cli) && WriteAll(dir, sim) ? 0 : 1;
}
