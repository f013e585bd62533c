/*
 * Builds a completion Program from a CLI11 application, with one Command per named subcommand in
 * depth-first order, starting from the program itself. WalkCli11 gathers the options every line
 * takes. AddCommand then copies those into each command and adds the option groups the rules tie
 * to it, plus its own options. It drops what the rules refuse, notes its positional kind and
 * recurses. ReadOption turns one declared option into names, a value count, choices and a value
 * kind looked up in the rules by its type name.
 */
#include "completion/Cli11Walk.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace completion {
namespace {

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// "{a,b,c}", the library's description of a set, as its words.
std::vector<std::string> SetWords(const std::string& text) {
    std::vector<std::string> words;
    // Text not wrapped in braces gives no words, so the caller tries its next candidate. "{a,b}"
    // gives "a" and "b", and "{}" gives one empty word.
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return words;
    std::string word;
    for (const char c : text.substr(1, text.size() - 2)) {
        if (c == ',') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    words.push_back(word);
    return words;
}

Option ReadOption(CLI::Option& opt, const WalkRules& rules) {
    Option out;
    for (const std::string& s : opt.get_snames()) out.names.push_back("-" + s);
    for (const std::string& l : opt.get_lnames()) out.names.push_back("--" + l);
    out.help = FirstLine(opt.get_description());
    // An option taking no values is a flag and keeps valueCount 0.
    if (opt.get_items_expected_max() == 0) return out;
    // At least one value is recorded. A minimum of 0 marks the value as one that may be left out:
    // a maximum of 1 and a minimum of 0 give valueCount 1 with valueOptional set.
    out.valueCount = std::max(1, opt.get_items_expected_min());
    out.valueOptional = opt.get_items_expected_min() == 0;

    // The type name as declared: the library appends each validator's description.
    std::string type = opt.get_type_name();
    // No count of validators is asked for: the index rises until the library throws OptionNotFound
    // one past the last.
    for (int i = 0;; ++i) {
        const CLI::Validator* check = nullptr;
        try {
            check = opt.get_validator(i);
        } catch (const CLI::OptionNotFound&) {
            break;
        }
        const std::string description = check->get_description();
        // Choices come from the first validator whose description or name reads as a set. Later
        // validators are not looked at for choices.
        for (const std::string& named : {description, check->get_name()})
            if (out.choices.empty()) out.choices = SetWords(named);
        // Example: type "DIR:existing" with description "existing" becomes "DIR", the key the
        // optionValues lookup expects.
        const std::string suffix = ":" + description;
        if (!description.empty() && type.size() >= suffix.size() &&
            type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0)
            type.erase(type.size() - suffix.size());
    }
    if (const auto kind = rules.optionValues.find(type); kind != rules.optionValues.end())
        out.values = kind->second;
    return out;
}

// Options that are positional only, and those with an empty group, never reach an option list.
bool Shown(const CLI::Option* opt) { return opt->nonpositional() && !opt->get_group().empty(); }

std::vector<Option> OptionsOf(CLI::App& app, const WalkRules& rules) {
    std::vector<Option> options;
    for (CLI::Option* opt : app.get_options())
        if (Shown(opt)) options.push_back(ReadOption(*opt, rules));
    return options;
}

void AddCommand(Program& program, CLI::App& app, const std::string& path,
                const std::vector<Option>& common, const WalkRules& rules) {
    Command command;
    command.path = path;
    command.help = FirstLine(app.get_description());
    command.options = common;
    for (const auto& [group, takers] : rules.groupsTakenBy)
        if (std::find(takers.begin(), takers.end(), &app) != takers.end())
            for (Option& opt : OptionsOf(*group, rules)) command.options.push_back(std::move(opt));
    // The program's own options are already in the common list, so only subcommands add theirs
    // here.
    if (!path.empty())
        for (Option& opt : OptionsOf(app, rules)) command.options.push_back(std::move(opt));
    for (const auto& [refuser, names] : rules.refusedBy) {
        if (refuser != &app) continue;
        auto refused = [&names = names](const Option& opt) {
            // An option is matched by its last name, which is its last long name when it has one,
            // since long names are added after short ones.
            return std::find(names.begin(), names.end(), opt.names.back()) != names.end();
        };
        command.options.erase(
            std::remove_if(command.options.begin(), command.options.end(), refused),
            command.options.end());
    }
    for (const CLI::Option* opt : app.get_options()) {
        // Only shown, purely positional arguments count. The last one found decides the kind, and
        // one with no rule for (path, name) keeps Values::None.
        if (!opt->get_positional() || opt->nonpositional() || opt->get_group().empty()) continue;
        command.hasPositional = true;
        const auto kind = rules.positionals.find({path, opt->get_name()});
        if (kind != rules.positionals.end()) command.positional = kind->second;
    }
    std::vector<CLI::App*> subs =
        app.get_subcommands([](CLI::App* sub) { return !sub->get_name().empty(); });
    for (CLI::App* sub : subs) command.subcommands.push_back(sub->get_name());
    // The parent is pushed before its subcommands, so the program itself comes first and each
    // command precedes those below it.
    program.commands.push_back(std::move(command));
    for (CLI::App* sub : subs)
        AddCommand(program, *sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(),
                   common, rules);
}

}  // namespace

Program WalkCli11(CLI::App& app, const WalkRules& rules) {
    Program program;
    program.name = app.get_name();
    // The program's options, and those of its unnamed groups that no rule ties to commands, stand
    // on every command's line.
    std::vector<Option> common = OptionsOf(app, rules);
    for (CLI::App* group :
         app.get_subcommands([](CLI::App* sub) { return sub->get_name().empty(); })) {
        const bool tied = std::any_of(rules.groupsTakenBy.begin(), rules.groupsTakenBy.end(),
                                      [group](const auto& entry) { return entry.first == group; });
        if (!tied)
            for (Option& opt : OptionsOf(*group, rules)) common.push_back(std::move(opt));
    }
    AddCommand(program, app, "", common, rules);
    return program;
}

}  // namespace completion
