#pragma once
// The run as JUnit XML, the format CI servers read: a test suite per plan run, a test case per
// step. Written once, at the run's end, to PATH.part and renamed into place, so a reader never
// sees half a file. Test cases wait in a spool file beside it meanwhile, so a long soak run
// holds only the suites' counts in memory.
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/Result.h"
#include "report/ReportText.h"
#include "runner/StepResult.h"

namespace report {

class CJUnitReport : public runner::IRunObserver {
public:
    // secrets: texts replaced by "********" wherever they would appear (the runner masks
    // first; this is the second belt).
    explicit CJUnitReport(std::string path, std::vector<std::string> secrets = {});
    ~CJUnitReport() override;
    CJUnitReport(const CJUnitReport&) = delete;
    CJUnitReport& operator=(const CJUnitReport&) = delete;

    // The device's address, written as each suite's hostname; none when empty.
    void SetHostname(std::string hostname) { m_hostname = std::move(hostname); }
    // Called when the file cannot be written (once per failure); Error() says it too.
    void SetErrorHandler(std::function<void(const ReportError&)> handler) {
        m_onError = std::move(handler);
    }
    const std::optional<ReportError>& Error() const { return m_error; }
    const std::string& Path() const { return m_path; }

    void RunStarting(const std::vector<runner::PlanRunInfo>& plans) override;
    void PlanStarted(const runner::PlanRunInfo& plan) override;
    void StepFinished(const runner::StepResult& result) override;
    void RunFinished(const runner::RunSummary& summary) override;

private:
    struct Chunk {
        long offset = 0;
        long length = 0;
    };
    struct Suite {
        std::string plan;
        std::string planFile;
        int repetition = 1;
        std::chrono::system_clock::time_point started{};
        std::size_t tests = 0, failures = 0, errors = 0, skipped = 0;
        long long milliseconds = 0;
        std::vector<Chunk> cases;  // where its test cases lie in the spool
    };

    Suite& SuiteFor(const std::string& plan, int repetition);
    std::string SuiteName(const Suite& suite) const;
    std::string Text(std::string_view text, bool attribute) const;
    std::string CaseXml(const runner::StepResult& result, const Suite& suite) const;
    Result<void, ReportError> WriteFile(const runner::RunSummary& summary);
    void Tell(const ReportError& error);

    std::string m_path;
    std::string m_spoolPath;
    std::vector<std::string> m_secrets;
    std::string m_hostname;
    std::function<void(const ReportError&)> m_onError;
    std::optional<ReportError> m_error;
    std::vector<Suite> m_suites;
    // (plan, repetition) to its suite: a soak run has thousands.
    std::map<std::pair<std::string, int>, std::size_t> m_suiteIndex;
    bool m_repeated = false;  // some plan runs more than once: suites are named "PLAN #k"
    std::FILE* m_spool = nullptr;
    long m_spoolSize = 0;
    bool m_spoolFailed = false;
};

}  // namespace report
