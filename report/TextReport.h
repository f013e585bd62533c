#pragma once
// The run for a person reading a terminal or a log: a line per step, the failures under it, a
// summary at the end. Every line is one line: control characters from a device arrive escaped.
#include <functional>
#include <string>
#include <vector>

#include "runner/StepResult.h"

namespace report {

class CTextReport : public runner::IRunObserver {
public:
    explicit CTextReport(std::function<void(const std::string&)> out,
                         std::vector<std::string> secrets = {});

    void StepFinished(const runner::StepResult& result) override;
    void RunFinished(const runner::RunSummary& summary) override;

private:
    std::string Clean(std::string_view text) const;

    std::function<void(const std::string&)> m_out;
    std::vector<std::string> m_secrets;
};

}  // namespace report
