#pragma once
// The run as JSON lines: every message in the field vocabulary diduvoz-cli --json prints
// (history::JsonLine) with "plan", "step" and "text" added, a line per finished step and one at
// the end. The caller decides where the lines go (standard output, a file).
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/ReportText.h"
#include "runner/StepResult.h"

namespace report {

class CJsonLinesReport : public runner::IRunObserver {
public:
    explicit CJsonLinesReport(std::function<void(const nlohmann::ordered_json&)> out,
                              std::vector<std::string> secrets = {});

    void PlanStarted(const runner::PlanRunInfo& plan) override;
    void StepStarted(const runner::PlanRunInfo& plan, int index, const std::string& step) override;
    void Message(const history::HistoryRecord& record, const std::string& text) override;
    void StepFinished(const runner::StepResult& result) override;
    void PlanFinished(const runner::PlanRunInfo& plan) override;
    void RunFinished(const runner::RunSummary& summary) override;

private:
    std::string Clean(std::string_view text) const;

    std::function<void(const nlohmann::ordered_json&)> m_out;
    std::vector<std::string> m_secrets;
    std::optional<std::string> m_plan;  // none between plans
    std::optional<std::string> m_step;  // none between steps (a message pushed meanwhile)
};

// The same lines into a file (--report-json FILE), flushed line by line; a file that cannot be
// opened or written is reported, once.
class CJsonLinesFile : public CJsonLinesReport {
public:
    explicit CJsonLinesFile(std::string path, std::vector<std::string> secrets = {});
    ~CJsonLinesFile() override;
    CJsonLinesFile(const CJsonLinesFile&) = delete;
    CJsonLinesFile& operator=(const CJsonLinesFile&) = delete;

    void SetErrorHandler(std::function<void(const ReportError&)> handler) {
        m_onError = std::move(handler);
    }
    const std::optional<ReportError>& Error() const { return m_error; }
    const std::string& Path() const { return m_path; }

private:
    void Write(const nlohmann::ordered_json& line);

    std::string m_path;
    std::function<void(const ReportError&)> m_onError;
    std::optional<ReportError> m_error;
    std::FILE* m_file = nullptr;
};

}  // namespace report
