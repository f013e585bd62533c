#pragma once
#include <string>

#include "CliOptions.h"
#include "Printer.h"

// "short NAME": one click and one "Short connect send", then "Send" with --pair.
int RunShort(const CliOptions& options, const std::string& dataDir, CPrinter& printer);
