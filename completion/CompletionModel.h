#pragma once
// What a shell needs to complete a program's command line: its commands, each with the options
// its line takes, how many values an option takes and what they are.
#include <string>
#include <vector>

namespace completion {

enum class Values {
    None,              // nothing to offer: free text
    File,              // any file
    Directory,         // a folder
    PlanFile,          // a test plan, *.plan
    ShortInterface,    // a short-kind interface of the data folder
    LongSubscription,  // a long-kind interface (subscription) of the data folder
};

struct Option {
    std::vector<std::string> names;  // "-h", "--help"
    int valueCount = 0;              // 0: a flag
    bool valueOptional = false;      // may stand alone (a word starting "-" is not its value)
    std::vector<std::string> choices;
    Values values = Values::None;
    std::string help;  // its first line
};

struct Command {
    std::string path;  // "" for the program itself, "fleet long" for a mode of fleet
    std::string help;
    std::vector<std::string> subcommands;  // the words that lead to another command
    std::vector<Option> options;           // every option a line of this command takes
    Values positional = Values::None;      // the command's own words
    bool hasPositional = false;
};

struct Program {
    std::string name;
    std::vector<Command> commands;  // the program itself first
    std::string dataDirOption;      // forwarded when interface names are listed; empty: none
};

}  // namespace completion
