/*
 * Turns a verdict into the lowercase word reports print, and an error kind into the process exit
 * status.
 */
#include "runner/StepResult.h"

namespace runner {

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Pass: return "pass";
    case Verdict::Fail: return "fail";
    case Verdict::Error: return "error";
    case Verdict::Skip: return "skip";
    }
    // Reached only for a value outside the enum. It falls back to "error", as ExitStatusOf falls
    // back to 2.
    return "error";
}

int ExitStatusOf(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::None: return 0;
    case ErrorKind::Plan: return 2;
    case ErrorKind::UnknownName: return 3;
    case ErrorKind::HostRefused: return 4;
    case ErrorKind::SendFailed: return 5;
    case ErrorKind::DeviceClosed: return 6;
    case ErrorKind::NoPair: return 7;
    case ErrorKind::NoWholeReply: return 8;
    case ErrorKind::NotKept: return 9;
    case ErrorKind::Stopped: return 130;
    }
    return 2;
}

}  // namespace runner
