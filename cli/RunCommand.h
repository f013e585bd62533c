#pragma once
// "run": test plans against one device, with their reports.
#include <string>

#include "CliOptions.h"
#include "Printer.h"

int RunPlans(const CliOptions& options, const std::string& dataDir, CPrinter& printer);
