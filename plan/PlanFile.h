#pragma once
// Reading a plan file: its lines, the files it includes, and every mistake named with its place.
#include <string>
#include <vector>

#include "common/Result.h"
#include "plan/Plan.h"

namespace plan {

struct PlanError {
    SourcePlace place;
    std::string message;  // "unknown assertion 'expect stauts == 200'"
};
// "smoke.plan:12: unknown assertion ..."
std::string PlanErrorMessage(const PlanError& error);

// Reads and checks the plan at path, includes expanded (relative to the including file; a cycle
// or an include deeper than a few levels is an error). Files are read with the bounded reader.
Result<Plan, PlanError> LoadPlanFile(const std::string& path);
// The same for a text already in memory; includes are read relative to baseDir.
Result<Plan, PlanError> ParsePlanText(const std::string& text, const std::string& fileName,
                                      const std::string& baseDir);

}  // namespace plan
