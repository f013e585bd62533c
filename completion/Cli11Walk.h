#pragma once
// Reads a completion model from the CLI11 declarations a program parses with.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "completion/CompletionModel.h"

namespace CLI {
class App;
}

namespace completion {

struct WalkRules {
    // An option's value, by its type name ("F", "DIR").
    std::map<std::string, Values> optionValues;
    // A command's own words, by their declared name ("NAME" of short, "PLAN").
    std::map<std::pair<std::string, std::string>, Values> positionals;
    // Groups of options declared on the program that only some commands take; every other
    // option of the program is taken by every command.
    std::vector<std::pair<CLI::App*, std::vector<CLI::App*>>> groupsTakenBy;
    // Options a command's line refuses, though they are declared for it.
    std::vector<std::pair<CLI::App*, std::vector<std::string>>> refusedBy;
};

Program WalkCli11(CLI::App& program, const WalkRules& rules);

}  // namespace completion
