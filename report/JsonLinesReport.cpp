#include "report/JsonLinesReport.h"

#include "history/JsonLine.h"
#include "report/ReportText.h"

namespace report {

namespace {

nlohmann::ordered_json NameOrNull(const std::optional<std::string>& name) {
    return name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr);
}

}  // namespace

CJsonLinesReport::CJsonLinesReport(std::function<void(const nlohmann::ordered_json&)> out,
                                   std::vector<std::string> secrets)
    : m_out(std::move(out)), m_secrets(std::move(secrets)) {}

// Masked and valid UTF-8, so whoever dumps the line needs no error handler of its own.
std::string CJsonLinesReport::Clean(std::string_view text) const {
    return ValidUtf8(MaskSecrets(text, m_secrets));
}

void CJsonLinesReport::PlanStarted(const runner::PlanRunInfo& plan) {
    m_plan = Clean(plan.plan);
    m_step.reset();
}

void CJsonLinesReport::StepStarted(const runner::PlanRunInfo& plan, int /*index*/,
                                   const std::string& step) {
    m_plan = Clean(plan.plan);
    m_step = Clean(step);
}

void CJsonLinesReport::Message(const history::HistoryRecord& record, const std::string& text) {
    nlohmann::ordered_json line = history::JsonLine(record);
    // Paths, notes and smart types come from the device: the same cleaning as the text.
    for (const char* key : {"path", "note", "smart-type"})
        if (line.contains(key)) line[key] = Clean(line[key].get<std::string>());
    line["plan"] = NameOrNull(m_plan);
    line["step"] = NameOrNull(m_step);
    line["text"] = Clean(text);
    if (m_out) m_out(line);
}

void CJsonLinesReport::StepFinished(const runner::StepResult& result) {
    nlohmann::ordered_json failures = nlohmann::ordered_json::array();
    for (const std::string& failure : result.failures) failures.push_back(Clean(failure));
    nlohmann::ordered_json line = {
        {"kind", "step"},
        {"time", history::IsoTimeStamp(result.started)},
        {"plan", Clean(result.plan)},
        {"step", Clean(result.step)},
        {"index", result.index},
        {"repetition", result.repetition},
        {"verdict", runner::VerdictName(result.verdict)},
        {"duration-ms", result.duration.count()},
        {"attempts", result.attempts},
        {"failures", std::move(failures)},
        {"file", Clean(result.place.file)},
        {"line", result.place.line},
    };
    m_step.reset();
    if (m_out) m_out(line);
}

void CJsonLinesReport::PlanFinished(const runner::PlanRunInfo& /*plan*/) {
    m_plan.reset();
    m_step.reset();
}

void CJsonLinesReport::RunFinished(const runner::RunSummary& summary) {
    const nlohmann::ordered_json line = {
        {"kind", "end"},
        {"time", history::IsoTimeStamp(std::chrono::system_clock::now())},
        {"passed", summary.passed},
        {"failed", summary.failed},
        {"errors", summary.errors},
        {"skipped", summary.skipped},
        {"bailed", summary.bailed},
        {"exit", summary.exit},
        {"duration-ms", summary.duration.count()},
    };
    if (m_out) m_out(line);
}

}  // namespace report
