#pragma once
// Reading a plan file: its lines, the files it includes, and every mistake named with its place.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Result.h"
#include "plan/Plan.h"

namespace plan {

// Bounds of what a plan can make the console hold.
inline constexpr std::uint64_t kMaxPlanFileBytes =
    std::uint64_t{1024} * 1024;                      // each file, includes too
inline constexpr std::size_t kMaxPlanSteps = 10000;  // includes expanded
inline constexpr int kMaxIncludeDepth = 8;
inline constexpr int kMaxRetryAttempts = 100;
// The runner keeps the newest 1,000 pushed messages: a count above that could never be met.
inline constexpr long kMaxPushedCount = 1000;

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
