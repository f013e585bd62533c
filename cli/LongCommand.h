#pragma once
#include <string>

#include "CliOptions.h"
#include "Printer.h"

// "long SUBSCRIPTION...": connect, subscribe in order, print what arrives until a bound.
int RunLong(const CliOptions& options, const std::string& dataDir, CPrinter& printer);
