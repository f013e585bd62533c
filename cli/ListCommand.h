#pragma once
#include <string>

#include "CliOptions.h"
#include "Printer.h"

// "list": the catalogue of the chosen kinds, long first as the window starts in it.
int RunList(const CliOptions& options, const std::string& dataDir, CPrinter& printer);
