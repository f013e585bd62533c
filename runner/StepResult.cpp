#include "runner/StepResult.h"

namespace runner {

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Pass: return "pass";
    case Verdict::Fail: return "fail";
    case Verdict::Error: return "error";
    case Verdict::Skip: return "skip";
    }
    return "error";
}

}  // namespace runner
