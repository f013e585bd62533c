#pragma once
// What a run of plans found, step by step, as every report and the window read it.
#include <chrono>
#include <string>
#include <vector>

#include "history/MessageHistory.h"
#include "plan/Plan.h"

namespace runner {

enum class Verdict {
    Pass,
    Fail,   // an expectation did not hold
    Error,  // the step could not be judged: no connection, no reply, an unknown variable...
    Skip,   // left out by the step filter, or not run after --bail
};
const char* VerdictName(Verdict verdict);  // "pass", "fail", "error", "skip"

// Why a step erred; each has the exit status diduvoz-cli gives that failure elsewhere.
enum class ErrorKind {
    None,
    Plan,          // an unknown variable, a request that cannot be composed: 2
    UnknownName,   // no such interface or subscription: 3
    HostRefused,   // the Host line differs from the device address: 4
    SendFailed,    // connect or send failed: 5
    DeviceClosed,  // the device closed the long connection while a reply was awaited: 6
    NoPair,        // a pair step whose Get offered no Set: 7
    NoWholeReply,  // no reply, or one broken off, within the time: 8
    NotKept,       // received bytes or pictures could not be written: 9
    Stopped,       // a stop signal ended the run: 130
};
int ExitStatusOf(ErrorKind kind);
// Every expectation held, but some did not: diduvoz-cli's status for a failed step.
inline constexpr int kExitAssertionFailedStatus = 10;

struct StepResult {
    std::string plan;      // the plan's name
    std::string planFile;  // as given
    int repetition = 1;    // 1.. with a repeat count
    int index = 0;         // 1.. in its plan
    std::string step;      // its name
    plan::SourcePlace place;
    Verdict verdict = Verdict::Pass;
    ErrorKind error = ErrorKind::None;  // Verdict::Error: why
    // One line per expectation that did not hold, or the error; empty when it passed.
    std::vector<std::string> failures;
    int attempts = 1;
    std::chrono::system_clock::time_point started{};
    std::chrono::milliseconds duration{0};
    // The last attempt's request and reply, masked (credentials, the password wherever it
    // appears) and cut to an excerpt: what a report may show.
    std::string request;
    std::string reply;
    // Pushed messages this step matched (or, for "expect no pushed", the ones that broke it),
    // masked excerpts.
    std::vector<std::string> pushed;
};

struct PlanRunInfo {
    std::string plan;
    std::string planFile;
    int repetition = 1;
    std::size_t steps = 0;  // steps this run will report (the filter's skipped ones included)
    std::chrono::system_clock::time_point started{};
};

// The run's end; exit is diduvoz-cli's status for it.
struct RunSummary {
    std::size_t passed = 0, failed = 0, errors = 0, skipped = 0;
    std::chrono::milliseconds duration{0};
    bool bailed = false;
    int exit = 0;
};

// Told about the run as it goes, on the thread that drives the run.
class IRunObserver {
public:
    virtual ~IRunObserver() = default;
    // Once, before anything: every plan run in order, so a report can say how many steps come.
    virtual void RunStarting(const std::vector<PlanRunInfo>& /*plans*/) {}
    virtual void PlanStarted(const PlanRunInfo& /*plan*/) {}
    virtual void StepStarted(const PlanRunInfo& /*plan*/, int /*index*/,
                             const std::string& /*step*/) {}
    // Each message sent or received, as the history describes it; text masked.
    virtual void Message(const history::HistoryRecord& /*record*/, const std::string& /*text*/) {}
    virtual void StepFinished(const StepResult& /*result*/) {}
    virtual void PlanFinished(const PlanRunInfo& /*plan*/) {}
    virtual void RunFinished(const RunSummary& /*summary*/) {}
};

}  // namespace runner
