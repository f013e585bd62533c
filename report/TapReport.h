#pragma once
// The run as TAP version 13, streamed: the plan line as the run starts, a line per step as it
// finishes (a YAML block under a step that failed or erred), flushed each time so a reader can
// follow the file while the run goes on.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "report/ReportText.h"
#include "runner/StepResult.h"

namespace report {

class CTapReport : public runner::IRunObserver {
public:
    explicit CTapReport(std::string path, std::vector<std::string> secrets = {});
    ~CTapReport() override;
    CTapReport(const CTapReport&) = delete;
    CTapReport& operator=(const CTapReport&) = delete;

    // Called when the file cannot be opened or written (once: later lines are not tried).
    void SetErrorHandler(std::function<void(const ReportError&)> handler) {
        m_onError = std::move(handler);
    }
    const std::optional<ReportError>& Error() const { return m_error; }
    const std::string& Path() const { return m_path; }

    void RunStarting(const std::vector<runner::PlanRunInfo>& plans) override;
    void StepFinished(const runner::StepResult& result) override;
    void RunFinished(const runner::RunSummary& summary) override;

private:
    void Write(const std::string& text);
    std::string Line(std::string_view text) const;
    std::string Yaml(std::string_view text, const std::string& indent) const;

    std::string m_path;
    std::vector<std::string> m_secrets;
    std::function<void(const ReportError&)> m_onError;
    std::optional<ReportError> m_error;
    std::FILE* m_file = nullptr;
    std::size_t m_number = 0;
};

}  // namespace report
