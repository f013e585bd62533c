#pragma once
// Runs a shell command as a filter: input on its standard input, its standard output collected.
#include <string>

struct FilterResult {
    bool started = false;
    int exitStatus = -1;  // the command's exit status; -1 when it did not exit normally
    std::string output;
};

FilterResult RunFilter(const std::string& command, const std::string& input);
