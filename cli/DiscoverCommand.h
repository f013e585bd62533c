#pragma once
// diduvoz-cli discover: devices found with WS-Discovery, printed as they answer.
#include "CliOptions.h"
#include "Printer.h"

int RunDiscover(const CliOptions& options, CPrinter& printer);
