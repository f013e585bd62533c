/*
 * Turns run events into JSON objects, one per line, and passes each to a sink callback. Message
 * yields a line of device traffic tagged with the current plan and step, StepFinished a "step"
 * line, and RunFinished an "end" line with the run's totals. The plan and step hooks only keep
 * m_plan and m_step current for message lines. CJsonLinesFile is a sink that writes and flushes
 * each line to a file, and it stops for good at its first error.
 */
#include "report/JsonLinesReport.h"

#include <cerrno>

#include "common/NotKept.h"
#include "history/JsonLine.h"
#include "report/ReportText.h"

namespace report {

namespace {

nlohmann::ordered_json NameOrNull(const std::optional<std::string>& name) {
    // An absent name becomes JSON null, so the plan and step keys appear on every message line.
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
    // Clearing the step gives step null to messages between the plan's start and its first step.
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
    // Messages after a step finishes and before the next one starts carry step null.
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

CJsonLinesFile::CJsonLinesFile(std::string path, std::vector<std::string> secrets)
    : CJsonLinesReport([this](const nlohmann::ordered_json& line) { Write(line); },
                       std::move(secrets)),
      m_path(std::move(path)) {}

CJsonLinesFile::~CJsonLinesFile() {
    // Every line was flushed as it was written, and a failure then was reported.
    if (m_file) (void)std::fclose(m_file);
}

void CJsonLinesFile::Write(const nlohmann::ordered_json& line) {
    // After the first failure every later line is dropped, so the handler hears of it once.
    if (m_error) return;
    errno = 0;
    std::string text;
    try {
        // With the replace handler, invalid UTF-8 comes out as the replacement character instead
        // of throwing. Each line gets a trailing newline.
        text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    } catch (const std::exception&) {
        // Only allocation can throw here: the line is lost, the error says so.
        m_error = ReportError{m_path, "a line could not be composed"};
        if (m_onError) m_onError(*m_error);
        return;
    }
    // The file is created at the first line, truncating any old one, so a run that reports nothing
    // leaves no file.
    if (!m_file) m_file = std::fopen(m_path.c_str(), "wb");
    if (!m_file || std::fwrite(text.data(), 1, text.size(), m_file) != text.size() ||
        std::fflush(m_file) != 0) {
        m_error = ReportError{m_path, NotKeptReason(errno != 0 ? errno : EIO)};
        if (m_onError) m_onError(*m_error);
    }
}

}  // namespace report
