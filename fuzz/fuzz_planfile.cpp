// ParsePlanText on any text: it ends with a plan inside the bounds or with an error that names a
// line of the text, and never reads outside what it was given (includes point nowhere).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plan/PlanFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto parsed = plan::ParsePlanText(text, "fuzz.plan", "/nonexistent-diduvoz-fuzz");
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    if (!parsed) {
        const plan::PlanError& error = parsed.error();
        if (error.message.empty()) std::abort();
        if (error.place.file == "fuzz.plan" &&
            (error.place.line < 0 || static_cast<std::size_t>(error.place.line) > lines))
            std::abort();
        return 0;
    }
    const plan::Plan& result = parsed.value();
    if (result.steps.size() > plan::kMaxPlanSteps || result.name.empty()) std::abort();
    for (const plan::Step& step : result.steps) {
        if (step.place.line < 1 || static_cast<std::size_t>(step.place.line) > lines) std::abort();
        if (step.retry.attempts < 1 || step.retry.attempts > plan::kMaxRetryAttempts) std::abort();
        for (const plan::PushedExpectation& pushed : step.pushed)
            if (pushed.count < 1 || pushed.count > plan::kMaxPushedCount) std::abort();
    }
    return 0;
}
