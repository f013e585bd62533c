/*
 * Writes one plain-text line per finished step and one summary line through the caller's callback;
 * an empty callback turns both methods into no-ops. Every text taken from a result passes through
 * Clean, which masks, cuts and escapes it onto one line before it is joined.
 */
#include "report/TextReport.h"

#include "report/ReportText.h"

namespace report {

namespace {

const char* Label(runner::Verdict verdict) {
    switch (verdict) {
    // Each label is five characters wide, so plan names line up across verdicts.
    case runner::Verdict::Pass: return "PASS ";
    case runner::Verdict::Fail: return "FAIL ";
    case runner::Verdict::Error: return "ERROR";
    case runner::Verdict::Skip: return "SKIP ";
    }
    // Reached only for a value outside the four named ones.
    return "ERROR";
}

}  // namespace

CTextReport::CTextReport(std::function<void(const std::string&)> out,
                         std::vector<std::string> secrets)
    : m_out(std::move(out)), m_secrets(std::move(secrets)) {}

std::string CTextReport::Clean(std::string_view text) const {
    return SafeText(ReportExcerpt(text, m_secrets), true);
}

void CTextReport::StepFinished(const runner::StepResult& result) {
    if (!m_out) return;
    std::string line =
        std::string(Label(result.verdict)) + " " + Clean(result.plan) + ": " + Clean(result.step);
    // A skipped step shows no duration; a failed one reads e.g. "FAIL  plan: step (120 ms, 3
    // attempts)".
    if (result.verdict != runner::Verdict::Skip)
        line += " (" + std::to_string(result.duration.count()) + " ms";
    if (result.attempts > 1) line += ", " + std::to_string(result.attempts) + " attempts";
    if (result.verdict != runner::Verdict::Skip) line += ")";
    m_out(line);
    if (result.verdict == runner::Verdict::Pass) return;
    // Failures are indented six spaces, under the label, for every verdict but Pass.
    for (const std::string& failure : result.failures) m_out("      " + Clean(failure));
}

void CTextReport::RunFinished(const runner::RunSummary& summary) {
    if (!m_out) return;
    std::string line = std::to_string(summary.passed) + " passed, " +
                       std::to_string(summary.failed) + " failed, " +
                       std::to_string(summary.errors) + " errors, " +
                       std::to_string(summary.skipped) + " skipped in " +
                       SecondsText(summary.duration.count()) + " s";
    if (summary.bailed) line += " (stopped after the first step that failed or erred)";
    m_out(line);
}

}  // namespace report
